// The facts of the machine that the status timers follow, and the one thing they do to it.
#pragma once

#include <memory>
#include <string>

#include "platform/base/win_types.h"

namespace zv {

class StatusSystem {
 public:
  virtual ~StatusSystem() = default;
  virtual bool OnAcPower() = 0;
  // Milliseconds; wraps like GetTickCount.
  virtual DWORD TickCount() = 0;
  // The user's "power save mode" setting.
  virtual bool PowerSaveEnabled() = 0;
  // Asks the service manager to start the cache service and does not wait for it.
  virtual void StartCacheService() = 0;
};

// The machine itself: power from <hostRoot>/sys/class/power_supply ("" for the machine), the system's tick
// count, the current user's settings, and the service manager.
std::unique_ptr<StatusSystem> MakeHostStatusSystem(std::string hostRoot = "");

}  // namespace zv
