// What the cache content viewer needs of its window beyond the frame: the exclude-rule dialog and the start
// of the statistics viewer.
#pragma once

#include <optional>
#include <string>

namespace zv {

class ExcludeDialogPort {
 public:
  virtual ~ExcludeDialogPort() = default;
  // The rule as the user edited it; nullopt when cancelled.
  virtual std::optional<std::u16string> EditRule(const std::u16string& rule) = 0;
};

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts the statistics viewer from this program's folder with one argument.
  virtual void StartStatisticsViewer(const std::u16string& argument) = 0;
};

}  // namespace zv
