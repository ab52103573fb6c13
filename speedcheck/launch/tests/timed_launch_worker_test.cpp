// The timed start's worker against a machine, an application and a clock of the test's making.
#include "speedcheck/launch/timed_launch_worker.h"
#include "speedcheck/launch/tests/launch_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zv::measure::TimedLaunchWorker;
using zvtest::ApplicationScript;
using zvtest::FakeClock;
using zvtest::FakeLaunchMachine;
using zvtest::RecordingLaunchView;

// Given here so that the expected statuses do not depend on the program's resources. 133 takes the
// title, the seconds and the read count in that order.
std::u16string Text(UINT id) {
  switch (id) {
    case 129: return u"%s. Initializing...";
    case 130: return u"%s. Trying to deallocate memory system cache...";
    case 131: return u"Waiting for idle...";
    case 132: return u"The process can not be started...";
    case 133: return u"%s. Disk activity on %.2f sec (%d reads):";
  }
  return u"";
}

// Members are destroyed in reverse order, so the worker goes before the view, machine and clock it
// works on.
struct World {
  FakeClock clock;
  RecordingLaunchView view;
  FakeLaunchMachine machine{clock};
  DWORD watchPolls = 8000;
  std::unique_ptr<TimedLaunchWorker> worker;

  TimedLaunchWorker& Worker() {
    // Made at first use, so a test can still set watchPolls before that; a later change has no
    // effect. Hooks that call Worker() get the same object.
    if (!worker) worker = std::make_unique<TimedLaunchWorker>(TimedLaunchWorker::Ports{view, machine, clock, Text}, watchPolls);
    return *worker;
  }
  void Run() { Worker().Run(u"Direct start", u"C:\\apps\\editor"); }
};

TEST(TimedLaunchWorker, PreparesTheMachineStartsWatchesAndTimesTheApplication) {
  World w;
  w.machine.script.runsFor = 1000;
  // 0x100000007 is bit 32 and a 7, so its low 32 bits are the 7 that the status below must show.
  w.machine.script.reads = 0x100000007ULL;
  w.Run();

  const auto& s = w.view.statuses;
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[0], u"Direct start. Initializing...");
  EXPECT_EQ(s[1], u"Direct start. Trying to deallocate memory system cache...");
  EXPECT_EQ(s[2], u"Waiting for idle...");
  // The first look of the watch, 50 ms after the start; the read count cut to its low 32 bits.
  const auto watch = std::find_if(s.begin() + 3, s.end(), [&](const std::u16string& t) { return t != s[2]; });
  ASSERT_NE(watch, s.end());
  EXPECT_EQ(*watch, u"Direct start. Disk activity on 0.05 sec (7 reads):");

  EXPECT_EQ(w.machine.startedPath, u"C:\\apps\\editor");
  EXPECT_EQ(w.machine.preloaded, w.machine.registryFiles);
  // The fake answers 100, 100 and 7; the short third reply ends the drain.
  EXPECT_EQ(w.machine.Count("DiscardJournal"), 3) << "drained while a reply comes back full";
  EXPECT_EQ(w.machine.Count("OpenCounters"), 1);
  EXPECT_EQ(w.machine.Count("EndPressure"), 1);
  EXPECT_EQ(w.machine.blocksHeld, 0) << "every block of the pressure released";
  EXPECT_EQ(w.machine.log->terminates, 0) << "it ended by itself";
  EXPECT_TRUE(w.machine.log->released);
  // The run lasts from the start to the last look before its end: within one poll of its 1000 ms.
  EXPECT_GE(w.Worker().RunTime(), 800u);
  EXPECT_LE(w.Worker().RunTime(), 1000u);
  EXPECT_FALSE(w.Worker().Aborted());

  // The counters are set up by the first run only.
  w.Run();
  EXPECT_EQ(w.machine.Count("OpenCounters"), 1);
}

TEST(TimedLaunchWorker, AnApplicationThatCannotStartGivesMessage132AndNoTime) {
  // Three runs of one worker: one that cannot start, one that works, and one that cannot start
  // again. The last must reset the time the second left.
  World w;
  w.machine.startable = false;
  w.machine.script.runsFor = 1000;
  w.Run();  // a first run that worked leaves its time behind
  w.machine.startable = true;
  w.Run();
  ASSERT_GT(w.Worker().RunTime(), 0u);
  w.machine.startable = false;
  w.Run();
  EXPECT_EQ(w.view.failures, (std::vector<std::u16string>{u"The process can not be started...",
                                                          u"The process can not be started..."}));
  EXPECT_EQ(w.Worker().RunTime(), 0u);
}

TEST(TimedLaunchWorker, WatchEndsAtThePollLimitAndTerminatesAnApplicationNeverReady) {
  World w;
  // The default script neither ends nor becomes ready, so the limit alone stops the watch.
  w.watchPolls = 5;
  w.Run();
  EXPECT_EQ(w.machine.log->polls, 5);
  EXPECT_EQ(w.machine.log->closes, 0);
  EXPECT_EQ(w.machine.log->terminates, 1);
  EXPECT_GT(w.Worker().RunTime(), 0u);
}

// With 10 polls, readiness from index 2 covers the third to the tenth, which makes 8 closes; from
// index 0 it covers all 10. An application that obeys gets one close and is then seen as ended, so
// it is not terminated.
TEST(TimedLaunchWorker, CloseIsSentAtEveryPollAtWhichTheApplicationIsReady) {
  const struct {
    const char* what;
    int readyFromPoll;
    bool closesWhenAsked;
    int closes;
    int terminates;
  } cases[] = {
      {"ready from the third poll, ignores the close", 2, false, 8, 1},
      {"ready at once, ignores the close", 0, false, 10, 1},
      {"ready at once, closes", 0, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.watchPolls = 10;
    w.machine.script.readyFromPoll = c.readyFromPoll;
    w.machine.script.closesWhenAsked = c.closesWhenAsked;
    w.Run();
    EXPECT_EQ(w.machine.log->closes, c.closes);
    EXPECT_EQ(w.machine.log->terminates, c.terminates);
  }
}

// Blocks are 64 MiB and are taken only while the margin stays free. The 1 MiB over three blocks
// buys no fourth, room for exactly one is used in full, and 100 MiB lies below the margin, where
// an unsigned subtraction would wrap. For 8 GiB the count is the room above the margin divided by
// 64 MiB, rounded down.
TEST(TimedLaunchWorker, PressureNeverTakesAvailableMemoryBelowTheMargin) {
  constexpr ULONGLONG MiB = 1024 * 1024;
  const struct {
    const char* what;
    ULONGLONG available;
    int blocks;
  } cases[] = {
      {"room for three blocks", zv::kGulpMemoryMargin + 3 * 64 * MiB + MiB, 3},
      {"room for exactly one", zv::kGulpMemoryMargin + 64 * MiB, 1},
      {"less than the margin", 100 * MiB, 0},
      {"eight GiB", 8192 * MiB, static_cast<int>((8192 * MiB - zv::kGulpMemoryMargin) / (64 * MiB))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.machine.available = c.available;
    int most = 0;
    w.machine.onCall = [&](const std::string& call) {
      // The hook runs before the block is counted, hence the + 1. A refused request would count as
      // well, so the worker must not ask for more than there is room for.
      if (call == "CommitBlock") most = std::max(most, w.machine.blocksHeld + 1);
    };
    w.Run();
    EXPECT_EQ(most, c.blocks);
    if (c.blocks > 0) {
      EXPECT_GE(w.machine.lowestAvailable, zv::kGulpMemoryMargin);
    }
    EXPECT_EQ(w.machine.Count("BeginPressure"), 1) << "the allocators start in every run";
    EXPECT_EQ(w.machine.blocksHeld, 0);
  }
}

TEST(TimedLaunchWorker, AbortAtEachStepStillReadsTheFilesStartsOnceAndEndsTheApplication) {
  const char* steps[] = {"EmptyFileCache", "CommitBlock",    "PreloadFile",    "CollectCounters",
                         "StartApplication", "DiscardJournal"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    World w;
    // Room for ten blocks of 64 MiB; the fake's default leaves none, and the CommitBlock step
    // would not come.
    w.machine.available = zv::kGulpMemoryMargin + 640ULL * 1024 * 1024;
    // The disks never go idle: only the abort ends that wait.
    if (std::string(step) == "CollectCounters") w.machine.diskTime = 100;
    bool aborted = false;
    w.machine.onCall = [&](const std::string& call) {
      // Only the first call of the step aborts, as some steps come several times in a run.
      if (call == step && !aborted) {
        aborted = true;
        w.Worker().Abort();
      }
    };
    w.Run();
    ASSERT_TRUE(aborted);
    EXPECT_TRUE(w.Worker().Aborted());
    EXPECT_EQ(w.machine.preloaded, w.machine.registryFiles) << "the files are still read";
    EXPECT_EQ(w.machine.Count("StartApplication"), 1);
    // The first reply is a full 100, which without the abort would bring another request.
    EXPECT_EQ(w.machine.Count("DiscardJournal"), 1) << "the journal is asked once";
    EXPECT_LE(w.machine.log->polls, 1) << "the watch ends at its first poll";
    EXPECT_GE(w.machine.log->terminates, 1) << "the application is ended";
    EXPECT_EQ(w.machine.log->terminatesAfterRelease, 0);
    EXPECT_EQ(w.machine.Count("EndPressure"), 1);
    EXPECT_EQ(w.machine.blocksHeld, 0);
  }
}

TEST(TimedLaunchWorker, AbortDuringTheWatchEndsTheApplicationAtOnce) {
  World w;
  int looks = 0;
  w.machine.onCall = [&](const std::string& call) {
    // Only samples taken after the start are counted, and the third one aborts from inside the
    // watch.
    if (call == "CollectCounters" && w.machine.Count("StartApplication") == 1 && ++looks == 3) w.Worker().Abort();
  };
  w.Run();
  // Terminate sets ended in the fake, so the worker's next look finds the application gone and
  // does not end it a second time.
  EXPECT_EQ(w.machine.log->terminates, 1) << "by the abort; the worker finds it ended";
  EXPECT_EQ(w.machine.log->polls, 3) << "its end is seen in the same poll";
}

TEST(TimedLaunchWorker, AbortNeverReachesAnApplicationTheWorkerHasLetGo) {
  World w;
  w.machine.script.runsFor = 400;
  // "Abort" pressed just as the worker lets the application go, and again after the run.
  w.machine.onRelease = [&] { w.Worker().Abort(); };
  w.Run();
  w.Worker().Abort();
  EXPECT_EQ(w.machine.log->terminatesAfterRelease, 0);
  EXPECT_EQ(w.machine.log->terminates, 0);
}

}  // namespace
