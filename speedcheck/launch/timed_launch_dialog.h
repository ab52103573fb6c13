// One timed start of the application under test, with the machine brought into a repeatable state first.
#pragma once

#include <string>

#include "platform/base/win_types.h"

namespace zv::measure {

class TimedLaunchDialog {
 public:
  virtual ~TimedLaunchDialog() = default;
  // Set once, before the first run.
  virtual void SetApplicationPath(std::u16string path) = 0;
  // Shown in the status texts of the next run.
  virtual void SetTitle(std::u16string title) = 0;
  // Modal: returns when the run has ended (also after an abort or a failed start).
  virtual void Run() = 0;
  // The last run's time in ms; 0 when the application could not be started.
  virtual DWORD RunTime() const = 0;
  // Set by "Abort"; never cleared.
  virtual bool Aborted() const = 0;
};

}  // namespace zv::measure
