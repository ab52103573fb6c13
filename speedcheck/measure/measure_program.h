// ZenvaroMeasure's life around its window: while the window is open the cache service and the system's
// prefetch service are stopped and the machine is marked busy, so that no cache build starts during a check.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <string>
#include <vector>

namespace zv::measure {

struct MeasureProgramPorts {
  std::function<void()> MarkBusy;
  std::function<void()> ClearBusy;
  // "net" with the words, started hidden and not waited for.
  std::function<void(const std::vector<std::string>& words)> StartNetCommand;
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

// Starts the "net" program beside this one with the words.
void StartNetBesideProgram(const std::vector<std::string>& words);

}  // namespace zv::measure
