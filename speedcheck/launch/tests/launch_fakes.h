// A machine, an application, a view and a clock of the test's making for the timed start's worker.
#pragma once

#include "speedcheck/launch/launch_ports.h"
#include "speedcheck/ramgulp/ram_gulper.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {

// Sleep returns at once and only adds its milliseconds. The fake application moves the same clock
// when it is waited for, so a run of many seconds gives exact times without taking any.
class FakeClock : public zv::measure::LaunchClock {
 public:
  DWORD Tick() override { return now; }
  void Sleep(DWORD ms) override { now += ms; }
  DWORD now = 5000;
};

class RecordingLaunchView : public zv::measure::LaunchView {
 public:
  void SetStatus(std::u16string text) override { statuses.push_back(std::move(text)); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void ShowStartFailure(std::u16string text) override { failures.push_back(std::move(text)); }
  std::vector<std::u16string> statuses;
  std::vector<int> progress;
  std::vector<std::u16string> failures;
};

// What happened to the application, kept beyond its object.
struct ApplicationLog {
  int polls = 0;               // looks at its end of 50 ms: one per poll of the watch
  int closes = 0;
  int terminates = 0;
  // Counts a Terminate that arrives once the application's destructor has begun, when an abort
  // reaches an object already let go.
  int terminatesAfterRelease = 0;
  bool released = false;
  bool ended = false;
};

struct ApplicationScript {
  DWORD runsFor = 0xFFFFFFFF;  // ends by itself this long after its start
  int readyFromPoll = -1;      // ready for input from this poll on; -1: never
  bool closesWhenAsked = false;
  ULONGLONG reads = 42;
};

class FakeApplication : public zv::measure::LaunchedApplication {
 public:
  FakeApplication(FakeClock& clock, ApplicationScript script, std::shared_ptr<ApplicationLog> log,
                  std::function<void()> onRelease)
      : m_clock(clock), m_script(script), m_log(std::move(log)), m_started(clock.now),
        m_onRelease(std::move(onRelease)) {}
  ~FakeApplication() override {
    // Marked before the hook runs, so an abort made from the hook that still reached this object
    // would show up in terminatesAfterRelease.
    m_log->released = true;
    if (m_onRelease) m_onRelease();
  }
  bool WaitForEnd(DWORD ms) override {
    // Only the 50 ms waits count as polls; waits of other lengths leave the number alone.
    if (ms == 50) ++m_log->polls;
    if (Ended()) return true;
    // The whole wait is spent even when the end falls inside it. With runsFor 1000, a wait of 50
    // begun 980 ms after the start returns true at 1030.
    m_clock.now += ms;
    return Ended();
  }
  ULONGLONG ReadOperations() override { return m_script.reads; }
  bool WaitForInputIdle(DWORD ms) override {
    m_clock.now += ms;
    // The script counts polls from 0 and the log from 1: readyFromPoll 2 answers true once polls
    // is 3.
    return m_script.readyFromPoll >= 0 && m_log->polls >= m_script.readyFromPoll + 1;
  }
  void CloseWindows() override {
    ++m_log->closes;
    if (m_script.closesWhenAsked) m_log->ended = true;
  }
  void Terminate() override {
    ++m_log->terminates;
    if (m_log->released) ++m_log->terminatesAfterRelease;
    m_log->ended = true;
  }

 private:
  bool Ended() {
    // The end is latched in the log, so an application once ended stays ended. The unsigned
    // difference stays right when the clock wraps.
    if (m_clock.now - m_started >= m_script.runsFor) m_log->ended = true;
    return m_log->ended;
  }
  FakeClock& m_clock;
  ApplicationScript m_script;
  std::shared_ptr<ApplicationLog> m_log;
  DWORD m_started;
  std::function<void()> m_onRelease;
};

class FakeLaunchMachine : public zv::measure::LaunchMachine {
 public:
  explicit FakeLaunchMachine(FakeClock& clock) : m_clock(clock) {}

  void OpenCounters() override { Call("OpenCounters"); }
  void CollectCounters() override { Call("CollectCounters"); }
  LONG DiskTime() override { return diskTime; }
  LONG IdleTime() override { return idleTime; }
  bool EmptyFileCache() override {
    Call("EmptyFileCache");
    return true;
  }
  void BeginPressure() override { Call("BeginPressure"); }
  ULONGLONG AvailableMemory() override { return available; }
  void* CommitBlock(SIZE_T size) override {
    // Recorded before the block is counted, so a hook sees blocksHeld without it; refused requests
    // are recorded too.
    Call("CommitBlock");
    if (available < size) return nullptr;  // a machine that does not overcommit
    available -= size;
    lowestAvailable = std::min(lowestAvailable, available);
    ++blocksHeld;
    // Only a non-null value is needed; there is no block behind it, so it must not be written to.
    return &blocksHeld;
  }
  void ReleaseBlock(void*) override {
    --blocksHeld;
    // The size is not known here, so 64 MiB is given back for each block; CommitBlock has to be
    // asked for that size, or the available memory no longer adds up.
    available += 64ULL << 20;
  }
  void EndPressure() override { Call("EndPressure"); }
  std::vector<std::u16string> RegistryFiles() override { return registryFiles; }
  void PreloadFile(const std::u16string& drivePath) override {
    Call("PreloadFile");
    preloaded.push_back(drivePath);
  }
  ULONG DiscardJournal() override {
    // The prepared replies are used up one by one, and after the last the answer is 0.
    Call("DiscardJournal");
    const ULONG count = journalCounts.empty() ? 0 : journalCounts.front();
    if (!journalCounts.empty()) journalCounts.erase(journalCounts.begin());
    return count;
  }
  std::unique_ptr<zv::measure::LaunchedApplication> StartApplication(const std::u16string& path,
                                                                      DWORD* error) override {
    Call("StartApplication");
    startedPath = path;
    if (!startable) {
      *error = 2;
      return nullptr;
    }
    return std::make_unique<FakeApplication>(m_clock, script, log, onRelease);
  }

  int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

  // Runs after the call is recorded: an abort at that step.
  std::function<void(const std::string&)> onCall;
  std::function<void()> onRelease;
  std::vector<std::string> calls;
  LONG diskTime = 0;
  LONG idleTime = 100;
  ULONGLONG available = zv::kGulpMemoryMargin;
  ULONGLONG lowestAvailable = ~0ULL;
  int blocksHeld = 0;
  std::vector<std::u16string> registryFiles{u"C:\\var\\lib\\zenvaro\\registry\\hklm.db",
                                            u"C:\\var\\lib\\zenvaro\\registry\\hkcu\\0\\hkcu.db"};
  std::vector<std::u16string> preloaded;
  std::vector<ULONG> journalCounts{100, 100, 7};
  bool startable = true;
  std::u16string startedPath;
  ApplicationScript script;
  // Shared by all applications this machine starts: counts add up over the runs, and ended stays
  // true, so a later application counts as ended from its start unless the log is replaced.
  std::shared_ptr<ApplicationLog> log = std::make_shared<ApplicationLog>();

 private:
  // Recorded first, so Count inside the hook already includes the call at hand.
  void Call(const std::string& name) {
    calls.push_back(name);
    if (onCall) onCall(name);
  }
  FakeClock& m_clock;
};

}  // namespace zvtest
