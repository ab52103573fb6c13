/*
 * Builds the path of measures.txt, formats the local time of an entry and appends entries; without
 * a program folder there is no path and AppendMeasure returns false.
 */
#include "common/measures_log.h"

#include "common/program_folder.h"
#include "common/text_file.h"
#include "platform/base/utf.h"

namespace zv {

std::optional<std::string> MeasuresFilePath() {
  const auto folder = ProgramFolder();
  if (!folder) return std::nullopt;
  // The folder ends in its separator, so the name follows directly.
  return Utf16ToUtf8(*folder) + "measures.txt";
}

std::string LongDateTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[128] = {};
  std::strftime(text, sizeof text, "%A, %B %d, %Y %H:%M:%S", &local);
  return text;
}

bool AppendMeasure(const std::u16string& entry) {
  const auto path = MeasuresFilePath();
  return path && AppendTextEntry(*path, entry);
}

}  // namespace zv
