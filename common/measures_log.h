// measures.txt: the log of speed measurements in the running program's folder, one appended entry per
// measurement. Each writer formats its own entries.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace zv {

std::optional<std::string> MeasuresFilePath();
bool AppendMeasure(const std::u16string& entry);
// The long local date and time an entry starts with: "Friday, December 18, 2026 03:04:05".
std::string LongDateTimeText(std::time_t when);

}  // namespace zv
