// measures.txt: the log of speed measurements in the running program's folder, one appended entry per
// measurement. Each writer formats its own entries.
#pragma once

#include <optional>
#include <string>

namespace zv {

std::optional<std::string> MeasuresFilePath();
bool AppendMeasure(const std::u16string& entry);

}  // namespace zv
