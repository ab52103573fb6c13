#include "service/run_loop.h"

#include "common/driver_link.h"
#include "common/handle_holder.h"
#include "common/tests/driver_peer.h"
#include "platform/base/utf.h"
#include "platform/win32/sync_api.h"
#include "service/sqlite_exception.h"
#include "service/tests/fake_stat_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The loop's tick count: it moves only when the loop sleeps.
class FakeTime : public zv::IBuildClock, public zv::ITickClock {
 public:
  DWORD GetTickCount() override { return now; }
  ULONGLONG TickCount64() override { return now; }
  void Sleep(DWORD milliseconds) override {
    now += milliseconds;
    ++sleeps;
    if (onSleep) onSleep();
  }
  DWORD now = 200000;
  int sleeps = 0;
  std::function<void()> onSleep;
};

class FakeIdle : public zv::IIdleDetection {
 public:
  bool IsMachineIdle(bool) override {
    ++calls;
    return idle;
  }
  bool idle = false;
  int calls = 0;
};

class FakeBuilderStat : public zv::ICacheBuilderStat {
 public:
  void SetProgress(ULONG percent) override { progress.push_back(percent); }
  int SetVolumeValue(ULONGLONG, ULONG) override { return 0; }
  std::vector<ULONG> progress;
};

struct BuildCall {
  bool manual;
  std::int32_t pauseState;
  DWORD at;
};

// Enough for a test that goes wrong to end instead of hanging: a day of passes.
constexpr int kSleepLimit = 24 * 3600 * 100;

class RunLoopTest : public zvtest::StatDatabaseTest {
 protected:
  void SetUp() override {
    zv::ResetDriverLinkForTests();
    m_peer.handlers.journal = [this](zv::DioJornal& reply) {
      if (!m_replies.empty()) {
        const auto& records = m_replies.front();
        reply.Count = static_cast<ULONG>(records.size());
        std::copy(records.begin(), records.end(), reply.Records);
        m_replies.pop_front();
      }
      return STATUS_SUCCESS;
    };
    m_peer.Start();
    m_event.Set(CreateEventW(nullptr, TRUE, FALSE, u"Global\\ZenvaroCacheNowEvent"));
    ASSERT_TRUE(m_event);
    m_db = Open();
  }
  void TearDown() override { zv::ResetDriverLinkForTests(); }

  std::unique_ptr<zv::CServiceRunLoop> MakeLoop(zv::RunLoopSettings settings = {60000, 3600000}) {
    auto build = m_build ? m_build : [this](bool manual, const zv::BuildPassRequests& requests) {
      m_builds.push_back({manual, requests.pauseState, m_time.now});
      ResetEvent(m_event.Get());  // as the pass does whenever it ends
      if (m_onBuild) m_onBuild();
      return m_buildFinishes;
    };
    return std::make_unique<zv::CServiceRunLoop>(
        zv::RunLoopServices{m_time, m_time, m_idle, m_figureSource ? m_figureSource : [this] { return m_figure; },
                            *m_db, m_stat, m_event.Get(), build},
        settings, m_stop, m_pause, m_buffer);
  }
  // Runs the loop until `done` holds at a sleep (or a day has passed).
  void RunUntil(zv::CServiceRunLoop& loop, std::function<bool()> done) {
    m_time.onSleep = [this, done] {
      if (done() || m_time.sleeps > kSleepLimit) m_stop = 1;
    };
    loop.Run();
  }
  static std::vector<zv::DioJornalRecord> Files(int count, int first = 0) {
    std::vector<zv::DioJornalRecord> records;
    for (int i = first; i < first + count; ++i)
      records.push_back(zvtest::JournalRecord(u"C:\\DATA\\F" + zv::Utf8ToUtf16(std::to_string(i)) + u".BIN",
                                              4, 1000, 1, 1000));
    return records;
  }
  std::string StoredFiles() { return Select(*m_db, "select count(*) from files;")[0]; }
  bool EventIsSet() { return WaitForSingleObject(m_event.Get(), 0) == WAIT_OBJECT_0; }

  zvtest::DriverPeer m_peer;
  FakeTime m_time;
  FakeIdle m_idle;
  FakeBuilderStat m_stat;
  zv::HandleHolder m_event;
  int m_figure = 50;
  std::function<int()> m_figureSource;  // none: m_figure without asking the driver
  std::atomic<std::int32_t> m_stop{0};
  std::atomic<std::int32_t> m_pause{0};
  zv::JournalBuffer m_buffer;
  std::deque<std::vector<zv::DioJornalRecord>> m_replies;
  std::unique_ptr<zv::CStatDatabase> m_db;

  std::function<bool(bool, const zv::BuildPassRequests&)> m_build;  // none: the recording fake below
  std::vector<BuildCall> m_builds;
  bool m_buildFinishes = true;
  std::function<void()> m_onBuild;
};

TEST_F(RunLoopTest, KeepsTheJournalOnlyOfPassesWhoseDisksWereBusy) {
  for (const auto& [figure, kept] : {std::pair{94, true}, {95, false}, {-20, true}, {100, false}}) {
    SCOPED_TRACE(figure);
    m_buffer.Clear();
    m_figure = figure;
    m_replies.push_back(Files(2));
    auto loop = MakeLoop();
    loop->Pass();
    EXPECT_EQ(m_buffer.Count(), kept ? 2u : 0u);
  }
}

TEST_F(RunLoopTest, CollectsFullRepliesUntilTheDriverHasNoMore) {
  m_replies = {Files(100), Files(100, 100), Files(7, 200)};
  auto loop = MakeLoop();
  loop->Pass();
  EXPECT_EQ(m_peer.handlers.CountCalls("CollectJournal"), 3);
  EXPECT_EQ(m_buffer.Count(), 207u);
  loop->Pass();  // nothing new: one request
  EXPECT_EQ(m_peer.handlers.CountCalls("CollectJournal"), 4);
}

TEST_F(RunLoopTest, WritesTheBufferWhenItWouldOverflowOrAfterAMinuteOfPlenty) {
  const struct {
    int held;
    DWORD later;
    int incoming;
    std::size_t after;  // records held after the pass
  } cases[] = {
      {4000, 0, 100, 100},       // 4100 would not fit: written first
      {3996, 0, 100, 4096},      // fits exactly
      {101, 60001, 1, 1},        // more than 100 and more than a minute
      {100, 60001, 1, 101},
      {101, 60000, 1, 102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    m_buffer.Clear();
    auto loop = MakeLoop();
    auto held = Files(c.held, 10000);
    m_buffer.ConvertJournalRecords(held.data(), held.size(), [](ULONG) { return 1; }, false);
    m_time.now += c.later;
    m_replies.push_back(Files(c.incoming));
    loop->Pass();
    EXPECT_EQ(m_buffer.Count(), c.after);
  }
}

TEST_F(RunLoopTest, RecordsStillBufferedAreWrittenWhenTheServiceStops) {
  m_replies.push_back(Files(3));
  auto loop = MakeLoop();
  std::string storedDuringWait;
  RunUntil(*loop, [&] {
    storedDuringWait = StoredFiles();
    return true;
  });
  EXPECT_EQ(storedDuringWait, "0");
  EXPECT_EQ(StoredFiles(), "3");
  EXPECT_EQ(m_buffer.Count(), 0u);
  EXPECT_EQ(m_time.sleeps, 1);  // the stop ended the wait at once
}

TEST_F(RunLoopTest, TheFirstCollectionSoonAfterSystemStartIsChargedToBoot) {
  m_time.now = 99000;
  m_replies = {Files(1), Files(1, 1)};
  auto loop = MakeLoop();
  loop->Pass();
  loop->Pass();
  ASSERT_EQ(m_buffer.Count(), 2u);
  EXPECT_EQ(m_buffer.Records()[0].ProcessId, 2u);
  EXPECT_EQ(m_buffer.Records()[1].ProcessId, 1u);  // process 4: the system
}

TEST_F(RunLoopTest, ABuildRequestCutsTheWaitShortAndBuildsWhateverTheIdleState) {
  auto loop = MakeLoop();
  m_onBuild = [this] { m_stop = 1; };
  m_time.onSleep = [this] {
    if (m_time.sleeps == 3) SetEvent(m_event.Get());
  };
  loop->Run();
  ASSERT_EQ(m_builds.size(), 1u);
  EXPECT_TRUE(m_builds[0].manual);
  EXPECT_EQ(m_time.sleeps, 3);
  EXPECT_EQ(m_stat.progress, std::vector<ULONG>{0});
}

TEST_F(RunLoopTest, AutomaticBuildsWaitForIdleTimeAndTheInterval) {
  // Idle time 10 s, interval 20 s: the first build after 620000 ms, the next 20 s after a finished one; after
  // one that did not finish, as soon as the machine was idle for 10 s again (the build counts as activity).
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes);
    m_builds.clear();
    m_stop = 0;
    m_buildFinishes = finishes;
    m_time.now = 560000;
    m_idle.idle = true;
    auto loop = MakeLoop({10000, 20000});
    RunUntil(*loop, [this] { return m_builds.size() == 2; });
    ASSERT_EQ(m_builds.size(), 2u);
    EXPECT_FALSE(m_builds[0].manual);
    EXPECT_GT(m_builds[0].at, 620000u);
    EXPECT_LE(m_builds[0].at, 625000u);
    const DWORD gap = m_builds[1].at - m_builds[0].at;
    if (finishes) {
      EXPECT_GT(gap, 20000u);
      EXPECT_LE(gap, 25000u);
    } else {
      EXPECT_EQ(gap, 15000u);
    }
  }
}

TEST_F(RunLoopTest, WithoutItsEventEveryPassWaitsItsTimeAndBuildsComeOnSchedule) {
  m_event.Close();  // the service could not make its own: every wait on it fails
  m_idle.idle = true;
  m_time.now = 560000;
  auto loop = MakeLoop({10000, 20000});
  for (int pass = 1; pass <= 3; ++pass) {
    loop->Pass();
    EXPECT_EQ(m_time.sleeps, pass * zv::CServiceRunLoop::WAIT_ROUNDS) << "a failed wait cut the pass short";
  }
  ASSERT_TRUE(m_builds.empty()) << "a failed wait counted as a build request";
  RunUntil(*loop, [this] { return !m_builds.empty(); });
  ASSERT_EQ(m_builds.size(), 1u);
  EXPECT_FALSE(m_builds[0].manual);
  EXPECT_GT(m_builds[0].at, 620000u);
  EXPECT_LE(m_builds[0].at, 625000u);
}

TEST_F(RunLoopTest, ABusyMachineGetsNoAutomaticBuild) {
  m_time.now = 700000;
  auto loop = MakeLoop({10000, 20000});
  RunUntil(*loop, [this] { return m_time.now > 800000; });
  EXPECT_TRUE(m_builds.empty());
  EXPECT_GT(m_idle.calls, 10);
}

TEST_F(RunLoopTest, AnAutomaticBuildIsAbandonedWhileCachingIsOffOnTheDriver) {
  m_peer.handlers.cachingOn = false;
  m_time.now = 700000;
  m_idle.idle = true;
  auto loop = MakeLoop({10000, 20000});
  m_time.now += 10001;
  loop->Pass();
  EXPECT_TRUE(m_builds.empty());
  EXPECT_FALSE(EventIsSet());
  EXPECT_EQ(m_stat.progress, std::vector<ULONG>{0});
  EXPECT_EQ(m_time.sleeps, 500);

  SetEvent(m_event.Get());  // a request is served all the same
  loop->Pass();
  ASSERT_EQ(m_builds.size(), 1u);
  EXPECT_TRUE(m_builds[0].manual);
}

TEST_F(RunLoopTest, PausedPassesWaitTheirFullTimeEvenWithABuildRequestAndContinueResumes) {
  m_pause = 1;
  m_replies.push_back(Files(2));
  SetEvent(m_event.Get());
  auto loop = MakeLoop();
  loop->Pass();
  loop->Pass();
  EXPECT_EQ(m_time.sleeps, 1000);  // no spinning: the set event does not cut a paused wait
  EXPECT_EQ(m_peer.handlers.CountCalls("CollectJournal"), 0);
  EXPECT_TRUE(m_builds.empty());
  EXPECT_EQ(m_idle.calls, 2);

  m_time.onSleep = [this] {
    if (m_time.sleeps == 1010) m_pause = 0;
  };
  loop->Pass();  // the continue ends the wait at once
  EXPECT_EQ(m_time.sleeps, 1010);
  m_onBuild = [this] { m_stop = 1; };
  loop->Pass();
  EXPECT_EQ(m_peer.handlers.CountCalls("CollectJournal"), 1);
  EXPECT_EQ(m_buffer.Count(), 0u);  // written before the build
  ASSERT_EQ(m_builds.size(), 1u);
  EXPECT_TRUE(m_builds[0].manual);
  EXPECT_EQ(m_builds[0].pauseState, 0);
}

TEST_F(RunLoopTest, APauseDuringTheWaitEndsItAndTheNextPassDoesNothing) {
  auto loop = MakeLoop();
  m_time.onSleep = [this] {
    if (m_time.sleeps == 4) m_pause = 1;
  };
  loop->Pass();
  EXPECT_EQ(m_time.sleeps, 4);
  loop->Pass();
  EXPECT_EQ(m_peer.handlers.CountCalls("CollectJournal"), 1);
}

// Another program holds filestat.dat (a write transaction of its own) or the database's mutex (its wait gives up,
// as the real lock does after its bound): the pass skips its work and keeps what it collected; the next pass
// after the holder let go writes it and builds.
TEST_F(RunLoopTest, ABusyDatabaseSkipsThePassAndTheNextPassCatchesUp) {
  for (const bool holdMutex : {false, true}) {
    SCOPED_TRACE(holdMutex);
    m_db = Open();
    m_db->execDML("delete from files;");
    m_db->setBusyTimeout(1);
    m_builds.clear();
    m_buffer.Clear();
    auto loop = MakeLoop();
    {
      CppSQLite3DB reader;
      if (holdMutex) {
        lock.refuse = true;
      } else {
        reader.open(DbPath().c_str(), false);
        reader.execDML("BEGIN EXCLUSIVE;");
      }
      m_replies = {Files(3)};
      loop->Pass();
      SetEvent(m_event.Get());
      const int sleeps = m_time.sleeps;
      EXPECT_NO_THROW(loop->Pass());
      EXPECT_EQ(m_time.sleeps - sleeps, 500) << "the build request spins the loop while the database is busy";
      EXPECT_TRUE(m_builds.empty()) << "the build went on without the records it needs";
      EXPECT_EQ(m_buffer.Count(), 3u) << "collected records were lost";
      lock.refuse = false;
    }
    loop->Pass();
    EXPECT_EQ(m_builds.size(), 1u);
    EXPECT_EQ(StoredFiles(), "3");
    EXPECT_EQ(m_buffer.Count(), 0u);
  }
}

TEST_F(RunLoopTest, ADatabaseFailureOtherThanBusyStillEndsTheLoop) {
  m_replies = {Files(3)};
  auto loop = MakeLoop();
  loop->Pass();
  m_db->execDML("drop table summary;");
  SetEvent(m_event.Get());
  EXPECT_THROW(loop->Pass(), CppSQLite3Exception);
}

// The daemon restarts under the running service: the pass that finds it gone does nothing, and the passes after
// it came back link to it again and collect its journal. Until the driver answered once, its absence ends the
// loop as before.
TEST_F(RunLoopTest, ADriverThatGoesAwayIsLinkedAgainWhenItComesBack) {
  m_figureSource = [this] {
    zv::StatRequest request;
    request.Query(zv::DIO_NT_GET_STAT);
    return m_figure;
  };
  auto loop = MakeLoop();
  m_replies = {Files(2)};
  loop->Pass();
  EXPECT_EQ(m_buffer.Count(), 2u);

  m_peer.Stop();
  SetEvent(m_event.Get());
  const int sleeps = m_time.sleeps;
  EXPECT_NO_THROW(loop->Pass());
  EXPECT_NO_THROW(loop->Pass());
  EXPECT_EQ(m_time.sleeps - sleeps, 1000) << "the build request spins the loop while the driver is away";
  EXPECT_TRUE(m_builds.empty());
  m_peer.Start();
  m_replies = {Files(3, 2)};
  loop->Pass();
  EXPECT_EQ(m_builds.size(), 1u);
  EXPECT_EQ(StoredFiles(), "5");

  m_peer.Stop();
  auto fresh = MakeLoop();
  EXPECT_THROW(fresh->Pass(), zv::CMyException);
}

class RunLoopBuildPassTest : public RunLoopTest {
 protected:
  void SetUp() override {
    RunLoopTest::SetUp();
    m_build = zv::StatDatabaseBuild(*m_db, m_stat, m_idle, m_event.Get(), m_time);
    SetEvent(m_event.Get());
  }
  std::ptrdiff_t Position(const std::string& call) {
    const auto& calls = m_peer.handlers.calls;
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  }
};

TEST_F(RunLoopBuildPassTest, CachingIsStoppedBeforeTheCacheFilesAreLookedForAndRestartedAfter) {
  auto loop = MakeLoop();
  loop->Pass();
  EXPECT_LT(Position("SetCaching(0)"), Position("FillVolumeList"));
  EXPECT_LT(Position("FillVolumeList"), Position("SetCaching(1)"));
  EXPECT_LT(Position("SetCaching(1)"), std::ptrdiff_t(m_peer.handlers.calls.size()));
  EXPECT_FALSE(EventIsSet());
}

TEST_F(RunLoopBuildPassTest, NoCacheFileIsTouchedWhenCachingCannotBeStopped) {
  m_peer.identity = zv::CallerIdentity{1000, false};  // the driver refuses to change its state
  auto loop = MakeLoop();
  EXPECT_THROW(loop->Pass(), zv::CMyException);
  EXPECT_EQ(m_peer.handlers.CountCalls("SetCaching(0)"), 0);
  EXPECT_EQ(m_peer.handlers.CountCalls("FillVolumeList"), 0);
  EXPECT_FALSE(EventIsSet());
}

}  // namespace
