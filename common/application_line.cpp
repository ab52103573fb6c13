#include "common/application_line.h"

#include <algorithm>

namespace zv {

std::optional<int> ApplicationLinePriority(std::u16string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == u'-' || line[i] == u'+')) negative = line[i++] == u'-';
  if (i >= line.size() || line[i] < u'0' || line[i] > u'9') return std::nullopt;
  long long value = 0;
  for (; i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i)
    value = std::min<long long>(value * 10 + (line[i] - u'0'), 0x7FFFFFFFll + 1);
  value = negative ? -value : value;
  return static_cast<int>(std::max<long long>(std::min<long long>(value, 0x7FFFFFFF), -0x7FFFFFFFll - 1));
}

std::optional<std::u16string_view> ApplicationLineProgram(std::u16string_view line) {
  const size_t blank = line.find(u' ');
  if (blank == std::u16string_view::npos) return std::nullopt;
  return line.substr(blank + 1);
}

}  // namespace zv
