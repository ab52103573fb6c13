// The timed start of a real program: spawned, watched through /proc, closed or ended, with no display.
#include "platform/base/utf.h"
#include "platform/win32/process_api.h"
#include "speedcheck/launch/host_launch_machine.h"
#include "speedcheck/launch/tests/launch_fakes.h"
#include "speedcheck/launch/timed_launch_worker.h"
#include "testsupport/display_env.h"
#include "testsupport/file_text.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using zv::measure::TimedLaunchWorker;

// Real time for the watch; the preparation's pauses are skipped, the machine being a fake.
class QuickClock final : public zv::measure::LaunchClock {
 public:
  DWORD Tick() override { return GetTickCount(); }
  void Sleep(DWORD) override {}
};

// The fake machine, but the application is started and watched for real.
class RealStartMachine final : public zvtest::FakeLaunchMachine {
 public:
  using FakeLaunchMachine::FakeLaunchMachine;
  // Not recorded in calls, unlike the fake's own method, so a hook cannot wait for
  // "StartApplication" here; script, log and onRelease have no effect either.
  std::unique_ptr<zv::measure::LaunchedApplication> StartApplication(const std::u16string& path,
                                                                      DWORD* error) override {
    return m_host.StartApplication(path, error);
  }

 private:
  // Used for its StartApplication alone: the counters, the cache and the pressure stay with the
  // fake.
  zv::measure::HostLaunchMachine m_host{""};
};

// The worker fills 133 with a title, seconds and a read count, so its format must take these three
// in that order.
std::u16string Text(UINT id) { return id == 133 ? u"%s %.2f %d" : u"%s"; }

// Members are built in the order declared, whatever the constructor's list says: the display, mode
// and marker variables are in place before the worker exists, and the directory before the
// marker's path is made from it.
struct RealLaunch {
  explicit RealLaunch(const char* mode) : m_mode("ZV_LAUNCH_APP_MODE", mode) {}
  zvtest::DisplayEnv noDisplay{""};
  zvtest::TempDir dir{"launch"};
  zvtest::ScopedEnv m_mode;
  zvtest::ScopedEnv marker{"ZV_LAUNCH_APP_MARKER", dir / "marker"};
  zvtest::FakeClock unusedClock;
  zvtest::RecordingLaunchView view;
  RealStartMachine machine{unusedClock};
  QuickClock clock;
  // At most 400 polls; at 50 ms each, a program that never ends or becomes ready is watched for at
  // least 20 s.
  TimedLaunchWorker worker{TimedLaunchWorker::Ports{view, machine, clock, Text}, 400};

  void Run() { worker.Run(u"Run", zv::Utf8ToUtf16(ZV_LAUNCH_TEST_APP)); }
  // A missing marker reads as an empty text: the program ended without reaching its own last step.
  std::string Marker() const { return std::filesystem::exists(dir / "marker") ? zvtest::FileText(dir / "marker") : ""; }
};

TEST(RealLaunch, AProgramThatEndsByItselfIsWatchedToItsEnd) {
  RealLaunch launch("exit");
  launch.Run();
  EXPECT_EQ(launch.Marker(), "ended");
  EXPECT_GT(launch.worker.RunTime(), 0u);
  EXPECT_TRUE(launch.view.failures.empty());
}

TEST(RealLaunch, AProgramAsleepIsReadyAndClosedWithoutADisplay) {
  RealLaunch launch("stay");
  launch.Run();
  // The program writes this word only after its sigwait has taken the SIGTERM.
  EXPECT_EQ(launch.Marker(), "terminated") << "closed by SIGTERM once it slept, not killed at the poll limit";
  EXPECT_GT(launch.worker.RunTime(), 0u);
}

TEST(RealLaunch, AbortKillsTheProgramBeingWatched) {
  RealLaunch launch("stay");
  launch.machine.onCall = [&](const std::string& call) {
    // Abort comes from a thread of its own, as it does from the window, and is joined so that it
    // is complete before the worker goes on.
    if (call == "DiscardJournal") std::thread([&] { launch.worker.Abort(); }).join();
  };
  launch.Run();
  EXPECT_TRUE(launch.worker.Aborted());
  EXPECT_EQ(launch.Marker(), "") << "killed, not asked to close";
}

TEST(RealLaunch, AProgramThatCannotStartIsReported) {
  RealLaunch launch("exit");
  launch.worker.Run(u"Run", zv::Utf8ToUtf16(launch.dir / "missing"));
  EXPECT_EQ(launch.view.failures.size(), 1u);
  EXPECT_EQ(launch.worker.RunTime(), 0u);
}

}  // namespace
