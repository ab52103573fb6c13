/*
 * Each function parses the line alone; neither checks the other's half.
 */
#include "common/application_line.h"

#include "common/leading_number.h"

namespace zv {

std::optional<int> ApplicationLinePriority(std::u16string_view line) { return ParseLeadingNumber(line); }

std::optional<std::u16string_view> ApplicationLineProgram(std::u16string_view line) {
  const size_t blank = line.find(u' ');
  if (blank == std::u16string_view::npos) return std::nullopt;
  // Later spaces stay: "50 C:\My App" gives "C:\My App".
  return line.substr(blank + 1);
}

}  // namespace zv
