// The speed check's machine: the file's status, the Ctrl key, the local time, the stored path and the
// statistics viewer beside this program.
#pragma once

#include "speedcheck/measure/measure_ports.h"

namespace zv::measure {

class QtMeasureSystem final : public MeasureSystem {
 public:
  bool FileExists(const std::u16string& path) override;
  bool CtrlHeld() override;
  std::u16string LocalTimeText() override;
  std::u16string LastApplicationPath() override;
  void StoreLastApplicationPath(const std::u16string& path) override;
  void StartUsagelens(const std::u16string& argument) override;
};

}  // namespace zv::measure
