// One timed start: the machine emptied of cached data and made idle, the application started, watched until
// its windows could be closed and it has ended. The time is from the start to the last look at it.
#pragma once

#include "speedcheck/launch/launch_ports.h"

#include <atomic>
#include <mutex>

namespace zv::measure {

// Status texts of the string table.
constexpr UINT IDS_LAUNCH_INITIALIZING = 129;
constexpr UINT IDS_LAUNCH_EMPTYING_CACHE = 130;
constexpr UINT IDS_LAUNCH_WAITING_FOR_IDLE = 131;
constexpr UINT IDS_LAUNCH_CANNOT_START = 132;
constexpr UINT IDS_LAUNCH_DISK_ACTIVITY = 133;

constexpr DWORD kLaunchWatchPolls = 8000;
constexpr DWORD kPressureBlocks = 1024;
constexpr SIZE_T kPressureBlockSize = 64 * 1024 * 1024;

class TimedLaunchWorker {
 public:
  struct Ports {
    LaunchView& view;
    LaunchMachine& machine;
    LaunchClock& clock;
    LaunchText text;
  };
  explicit TimedLaunchWorker(Ports ports, DWORD watchPolls = kLaunchWatchPolls);

  // One run on the calling thread; the run time is 0 when the application could not be started.
  void Run(const std::u16string& title, const std::u16string& applicationPath);
  // From any thread: the run hurries to its end, and the application it started, if any, is ended.
  void Abort();

  DWORD RunTime() const { return m_runTime; }
  bool Aborted() const { return m_abort; }

 private:
  bool Pause(DWORD ms);
  void PressMemory();
  void PreloadRegistry();
  void WaitForIdle();
  void Watch(LaunchedApplication& application, DWORD startTick);
  void Publish(LaunchedApplication* application);

  Ports m_ports;
  const DWORD m_watchPolls;
  std::u16string m_title;
  bool m_countersOpen = false;
  LONG m_diskFigure = 100;
  LONG m_processorFigure = 0;
  DWORD m_lastTick = 0;
  std::atomic<DWORD> m_runTime{0};
  std::atomic<bool> m_abort{false};
  // The running application as Abort may see it: set and cleared under the lock, so that Abort never ends
  // an application the worker has already let go.
  std::mutex m_lock;
  LaunchedApplication* m_running = nullptr;
};

}  // namespace zv::measure
