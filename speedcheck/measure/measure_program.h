// ZenvaroMeasure's life around its window: while the window is open the cache service is stopped and the
// machine is marked busy, so that no cache build starts during a check.
#pragma once

#include "platform/base/win_types.h"

#include <functional>

namespace zv::measure {

struct MeasureProgramPorts {
  std::function<void()> MarkBusy;
  std::function<void()> ClearBusy;
  std::function<void()> StopCacheService;
  std::function<void()> StartCacheService;
  // The window's message loop; its result is the program's.
  std::function<int()> RunLoop;
};

int RunMeasureProgram(const MeasureProgramPorts& ports);

// The service's non-idle event: opened, or made when the service has not made it, and set while it is held.
class MachineBusyMark {
 public:
  MachineBusyMark() = default;
  ~MachineBusyMark();
  MachineBusyMark(const MachineBusyMark&) = delete;
  MachineBusyMark& operator=(const MachineBusyMark&) = delete;

  void Set();
  // Resets the event and lets it go.
  void Clear();

 private:
  HANDLE m_event = nullptr;
};

// Through the service manager, each wait bounded; failures are ignored (the service may not be installed).
void StopInstalledCacheService();
void StartInstalledCacheService();

}  // namespace zv::measure
