#include "viewers/usagelens/application_priorities.h"

#include "common/leading_number.h"
#include "common/text_file.h"
#include "platform/base/utf.h"

#include <vector>

namespace zv::usagelens {

ApplicationPriorities ReadApplicationPriorities(const std::string& path) {
  ApplicationPriorities priorities;
  std::vector<std::u16string> lines;
  if (!ReadTextFileLines(path, lines)) return priorities;
  for (const std::u16string& line : lines) {
    const std::optional<int> priority = ParseLeadingNumber(line);
    const auto blank = line.find(u' ');
    if (!priority || blank == std::u16string::npos) continue;
    priorities[line.substr(blank + 1)] = *priority;
  }
  return priorities;
}

bool WriteApplicationPriorities(const std::string& path, const ApplicationPriorities& priorities) {
  std::u16string text;
  for (const auto& [program, priority] : priorities)
    text += Utf8ToUtf16(std::to_string(priority)) + u" " + program + u"\n";
  return RewriteTextFile(path, text);
}

}  // namespace zv::usagelens
