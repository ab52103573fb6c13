/*
 * Turns application.ini into a map from program path to priority and back, leaving the parsing of
 * a line to the shared line functions.
 */
#include "viewers/usagelens/application_priorities.h"

#include "common/application_line.h"
#include "common/text_file.h"
#include "platform/base/utf.h"

#include <vector>

namespace zv::usagelens {

ApplicationPriorities ReadApplicationPriorities(const std::string& path) {
  ApplicationPriorities priorities;
  std::vector<std::u16string> lines;
  if (!ReadTextFileLines(path, lines)) return priorities;
  for (const std::u16string& line : lines) {
    const std::optional<int> priority = ApplicationLinePriority(line);
    const auto program = ApplicationLineProgram(line);
    // Both parts are needed: "77" alone has a priority but no program.
    if (!priority || !program) continue;
    // Assignment overwrites where insert would not, so the later line wins.
    priorities[std::u16string(*program)] = *priority;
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
