// The load estimator: the fit of speed and seek time from completed reads, busy time, and the split of a read.
#include "driver/stress_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "platform/nt/clock.h"
#include "platform/nt/debug_output.h"

namespace {

constexpr USHORT SECTOR = 512;
constexpr LONG LONG_LIMIT = std::numeric_limits<LONG>::max();
constexpr LONGLONG START = 10'000'000;  // one second of uptime: the clock's high half is 0 for minutes

// A device whose reads take 10 × seek + p × (bytes / 512) units of 100 ns: speed 5,120,000 / p kB/s.
struct Device {
  ULONG p;
  LONG seekUs;
  LONG Speed() const { return static_cast<LONG>(5'120'000 / p); }
};

constexpr Device FAST{20, 100};     // 256,000 kB/s, 0.1 ms
constexpr Device SLOW{100, 8000};   // 51,200 kB/s, 8 ms

class StressLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    level.Initialize(SECTOR, busy);
  }
  void TearDown() override { etrace.Destroy(); }

  // Reads one after another, each starting when the one before ended, of sizes 512 × (1 ... 16) in turn.
  void Feed(CStressLevel& l, const Device& d, ULONG count, ULONG firstIndex = 0) {
    for (ULONG i = 0; i < count; ++i) {
      const ULONG k = 1 + (firstIndex + i) % 16;
      Complete(l, SECTOR * k, 10 * d.seekUs + static_cast<LONGLONG>(d.p) * k);
    }
  }
  void Complete(CStressLevel& l, ULONG bytes, LONGLONG serviceTime) {
    l.AddRequest(now, bytes, RequestKind::Read);
    l.AddCompleteBytes(now, now + serviceTime, bytes, bytes, RequestKind::Read);
    now += serviceTime;
  }
  void Train(CStressLevel& l, const Device& d) {
    l.Initialize(SECTOR, busy);
    Feed(l, d, STRESS_SAMPLES);
  }

  BusyAccount busy;
  CStressLevel level;
  LONGLONG now = START;
  zvnt::CaptureDebuggerSink debugger;
};

TEST_F(StressLevel, FreshEstimatorShowsItsInitialValuesPlusOne) {
  EXPECT_EQ(level.DisplaySpeed(), 10001);
  EXPECT_EQ(level.DisplaySeek(), 1001);
}

TEST_F(StressLevel, FitOf512ReadsGivesTheDevicesSpeedAndSeekTimeAndIsTraced) {
  level.SetIdentity(0xC0FFEE, false);
  Feed(level, FAST, STRESS_SAMPLES - 1);
  EXPECT_EQ(level.DisplaySpeed(), 10001);  // no fit before the round is closed
  EXPECT_EQ(debugger.All(), "");
  Feed(level, FAST, 1, STRESS_SAMPLES - 1);
  EXPECT_NEAR(level.DisplaySpeed(), FAST.Speed() + 1, 1);
  EXPECT_NEAR(level.DisplaySeek(), FAST.seekUs + 1, 1);
  EXPECT_EQ(debugger.All(), "zvdrv: CStressLevel:AddCompleteBytes: Volume (00C0FFEE): speed " +
                                std::to_string(level.DisplaySpeed()) + " kb/sec; seek " +
                                std::to_string(level.DisplaySeek()) + " mks\n");
}

TEST_F(StressLevel, RepeatedSizesAreSamplesAndCloseTheRound) {
  Feed(level, SLOW, STRESS_SAMPLES - 1);
  const ULONG k = 1 + (STRESS_SAMPLES - 2) % 16;
  Complete(level, SECTOR * k, 10 * SLOW.seekUs + static_cast<LONGLONG>(SLOW.p) * k);
  EXPECT_EQ(level.SamplesTaken(), STRESS_SAMPLES);
  EXPECT_NEAR(level.DisplaySpeed(), SLOW.Speed() + 1, 1);
  EXPECT_NEAR(level.DisplaySeek(), SLOW.seekUs + 1, 1);
}

TEST_F(StressLevel, ARoundOfOneSizeKeepsTheLineThroughItsReadTime) {
  // A view sends reads of one size: they still tell how long such a read takes on this device.
  struct Case {
    const char* what;
    ULONG bytes;       // of every read, rounded up to the sector
    LONGLONG time;     // of every read, 100 ns
    LONG speed, seek;  // displayed after the round
  } cases[] = {
      {"slow: the seek time takes what the speed leaves", 65536, 73'000, 10001, 748},
      {"fast: quicker than the seek time alone, no seek", 65536, 3'000, 218454, 1},
      {"rounded up to the sector first", 1000, 100, 102401, 1},
      {"too slow for a seek time: the speed behind it", 65536, 800'000, 830, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level.Initialize(SECTOR, busy);
    for (ULONG i = 0; i < STRESS_SAMPLES; ++i) Complete(level, c.bytes, c.time);
    EXPECT_EQ(level.DisplaySpeed(), c.speed);
    EXPECT_EQ(level.DisplaySeek(), c.seek);
  }
  level.Initialize(SECTOR, busy);
  Complete(level, 0xFFFFFFFF, 500);  // no room to round up: kept whole sectors
  EXPECT_EQ(level.SamplesTaken(), 1u);
}

TEST_F(StressLevel, ASlowSourceLearntFromOneSizeOfReadsGetsLittleOfTheNext) {
  CStressLevel source, cache;
  source.Initialize(SECTOR, busy);
  cache.Initialize(SECTOR, busy);
  EXPECT_EQ(CStressLevel::Split(source, cache, 131072), 65536u) << "alike before they learn";
  for (ULONG i = 0; i < STRESS_SAMPLES; ++i) {
    Complete(source, 65536, 73'000);
    Complete(cache, 65536, 3'000);
  }
  EXPECT_LT(CStressLevel::Split(source, cache, 131072), 4096u);
}

TEST_F(StressLevel, ACacheKnownFromSmallReadsLearnsItsSpeedFromAFewLargeOnes) {
  // Random 4 KiB reads alone make a fast device look slow: each one's time counts as transfer.
  CStressLevel source, cache;
  Train(source, SLOW);
  cache.Initialize(SECTOR, busy);
  for (ULONG i = 0; i < STRESS_SAMPLES; ++i) Complete(cache, 4096, 1'000);
  const std::string traced = debugger.All();
  EXPECT_GT(CStressLevel::Split(source, cache, 1 << 20), 65536u) << "the slow source takes a part of a large read";
  // The large reads it then serves (3 ms a MiB) correct it within a few, not a round later.
  for (ULONG i = 0; i < STRESS_REFIT_SAMPLES; ++i) Complete(cache, 1 << 20, 30'000);
  EXPECT_GT(cache.DisplaySpeed(), 300'000);
  EXPECT_EQ(CStressLevel::Split(source, cache, 1 << 20), 0u);
  EXPECT_EQ(debugger.All(), traced) << "only a closed round is traced";
}

TEST_F(StressLevel, SeekTimeOutsideItsRangeLeavesSeekButTheSpeedChanges) {
  struct Case {
    const char* what;
    LONG seekUs;  // the line's time at 0 bytes
  };
  const Case cases[] = {{"negative", -50}, {"50 ms", 50'000}, {"more", 70'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level.Initialize(SECTOR, busy);
    for (ULONG i = 0; i < STRESS_SAMPLES; ++i) {
      const ULONG k = 2 + i % 16;  // sizes that keep even the negative line's times above 0
      Complete(level, SECTOR * k, 10 * c.seekUs + 400 * static_cast<LONGLONG>(k));
    }
    EXPECT_NEAR(level.DisplaySpeed(), 12'800 + 1, 1);
    EXPECT_EQ(level.DisplaySeek(), 1001);
  }
}

TEST_F(StressLevel, SteepestFitIsHeldAtTheLargestSpeedTheFieldCarries) {
  // Every read takes the same time but one: the slope is next to nothing, the speed beyond 32 bits.
  for (ULONG i = 0; i < STRESS_SAMPLES; ++i) {
    Complete(level, SECTOR * (1 + i % 16), i == 15 ? 1001 : 1000);
  }
  EXPECT_EQ(level.DisplaySpeed(), LONG_LIMIT);
  CStressLevel idle;
  idle.Initialize(SECTOR, busy);
  EXPECT_EQ(CStressLevel::Split(level, idle, 1 << 20), 1u << 20);  // and it still divides
}

TEST_F(StressLevel, FlatOrFallingLinesChangeNothing) {
  for (ULONG i = 0; i < STRESS_SAMPLES; ++i) Complete(level, SECTOR * (1 + i % 16), 1000);
  EXPECT_EQ(level.DisplaySpeed(), 10001);
  level.Initialize(SECTOR, busy);
  for (ULONG i = 0; i < STRESS_SAMPLES; ++i) {
    const ULONG k = 1 + i % 16;
    Complete(level, SECTOR * k, 10'000 - 100 * static_cast<LONGLONG>(k));
  }
  EXPECT_EQ(level.DisplaySpeed(), 10001);
  EXPECT_EQ(level.DisplaySeek(), 1001);
}

TEST_F(StressLevel, OnlyReadsThatTheDeviceServedAfterThePreviousOneGiveSamples) {
  struct Case {
    const char* what;
    LONGLONG start;
    LONGLONG end;
    RequestKind kind;
    bool sampled;
  };
  const LONGLONG highStep = 1LL << 32;
  const Case cases[] = {
      {"read", START, START + 100, RequestKind::Read, true},
      {"write", START, START + 100, RequestKind::Other, false},
      {"start and end straddle the high half", highStep - 50, highStep + 50, RequestKind::Read, false},
      {"previous completion in another high half", START, START + 100, RequestKind::Read, false},
      {"ends before the previous one ended", START - 200, START - 100, RequestKind::Read, false},
  };
  ULONG bytes = SECTOR;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG before = level.SamplesTaken();
    bytes += SECTOR;
    level.AddRequest(c.start, bytes, c.kind);
    level.AddCompleteBytes(c.start, c.end, bytes, bytes, c.kind);
    EXPECT_EQ(level.SamplesTaken() - before, c.sampled ? 1u : 0u);
    EXPECT_EQ(level.RequestsInFlight(), 0);
    EXPECT_EQ(level.ReadBytesInFlight(), 0);
    EXPECT_EQ(level.OtherBytesInFlight(), 0);
  }
}

TEST_F(StressLevel, FixedVolumesAccountTheTimeAnyOfTheirRequestsIsInFlight) {
  CStressLevel fixed2;
  CStressLevel removable;
  fixed2.Initialize(SECTOR, busy);
  removable.Initialize(SECTOR, busy);
  level.SetIdentity(1, true);
  fixed2.SetIdentity(2, true);
  removable.SetIdentity(3, false);

  level.AddRequest(1000, 4096, RequestKind::Read);
  EXPECT_EQ(busy.BusyStart.load(), 1000);
  fixed2.AddRequest(1500, 4096, RequestKind::Other);
  removable.AddRequest(1600, 4096, RequestKind::Read);
  level.AddCompleteBytes(1000, 2000, 4096, 4096, RequestKind::Read);
  EXPECT_EQ(busy.BusyTime.load(), 0);  // the period runs on
  fixed2.AddCompleteBytes(1500, 2500, 4096, 4096, RequestKind::Other);
  EXPECT_EQ(busy.BusyTime.load(), 1500);
  EXPECT_EQ(busy.BusyStart.load(), 0);
  removable.AddCompleteBytes(1600, 9000, 4096, 4096, RequestKind::Read);
  EXPECT_EQ(busy.BusyTime.load(), 1500);
  EXPECT_EQ(busy.InFlight.load(), 0);
}

TEST_F(StressLevel, PeriodsClosingAndOpeningInOneTickOnManyThreadsAddNothingButTheirLength) {
  // Every request starts and ends in the same tick: whatever the interleaving, no time was busy. A closing
  // period that wiped the start of one opened in that tick would let its close add the whole uptime.
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 20000;
  std::vector<CStressLevel> levels(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    levels[t].Initialize(SECTOR, busy);
    levels[t].SetIdentity(t, true);
    threads.emplace_back([&l = levels[t]] {
      for (int i = 0; i < ROUNDS; ++i) {
        l.AddRequest(START, SECTOR, RequestKind::Other);
        l.AddCompleteBytes(START, START, SECTOR, SECTOR, RequestKind::Other);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(busy.BusyTime.load(), 0);
  EXPECT_EQ(busy.BusyStart.load(), 0);
  EXPECT_EQ(busy.InFlight.load(), 0);
}

TEST_F(StressLevel, TrackerStampsItsRequestWithTheTimeBase) {
  zvnt::FakeClock clock(START);
  zvnt::ScopedClock use(clock);
  TimeBaseInitialize();
  RequestTracker tracker;
  tracker.Start(level, RequestKind::Read, 8192);
  EXPECT_EQ(tracker.StartTime, TimeBaseNow());
  EXPECT_EQ(level.ReadBytesInFlight(), 8192);
  EXPECT_EQ(level.RequestsInFlight(), 1);
  clock.AdvanceMs(32);
  tracker.Finish(4096);
  EXPECT_EQ(level.ReadBytesInFlight(), 0);
  EXPECT_EQ(level.RequestsInFlight(), 0);
  EXPECT_EQ(level.SamplesTaken(), 1u);
}

// ---- the split ----

struct Load {
  LONG requests;  // reads in flight
  LONG bytes;     // their bytes
};

void Queue(CStressLevel& l, const Load& load) {
  for (LONG i = 0; i < load.requests; ++i) l.AddRequest(START, static_cast<ULONG>(load.bytes / load.requests), RequestKind::Read);
}

// When each device would be done, in microseconds, if A took `share` bytes of the read and B the rest.
double FinishTime(const CStressLevel& l, ULONG bytes) {
  return (static_cast<double>(l.ReadBytesInFlight()) + bytes) * 1000 / l.DisplaySpeed() +
         (l.RequestsInFlight() + 1.0) * l.DisplaySeek();
}

TEST_F(StressLevel, ReadIsSplitSoThatBothDevicesFinishTogether) {
  struct Case {
    const char* what;
    Device a;
    Load loadA;
    Device b;
    Load loadB;
    ULONG length;
    ULONG least;  // the share of A lies in [least, most]
    ULONG most;
  };
  const ULONG MB = 1 << 20;
  const Case cases[] = {
      {"alike and idle: halves", SLOW, {0, 0}, SLOW, {0, 0}, MB, MB / 2, MB / 2},
      {"alike, same queue: halves", FAST, {4, 4 * 65536}, FAST, {4, 4 * 65536}, 1000, 500, 500},
      // 256,000 against 51,200 kB/s: the fast device takes five sixths, less its shorter seek's worth.
      {"fast idle, slow idle, large read", FAST, {0, 0}, SLOW, {0, 0}, 8 * MB, 6 * MB, 8 * MB},
      {"fast idle, slow idle, small read: the slow seek loses", FAST, {0, 0}, SLOW, {0, 0}, 64 * 1024, 64 * 1024,
       64 * 1024},
      {"slow side first: the fast device is B", SLOW, {0, 0}, FAST, {0, 0}, 8 * MB, MB / 2, 2 * MB},
      {"fast device queued deep: the slow one takes more", FAST, {32, 32 * MB}, SLOW, {0, 0}, 8 * MB, 0, 4 * MB},
      {"slow device queued: the fast one takes all", FAST, {0, 0}, SLOW, {8, 8 * MB}, 8 * MB, 8 * MB, 8 * MB},
      {"queues of 2 GB in flight on both", FAST, {64, LONG_LIMIT}, SLOW, {64, LONG_LIMIT}, 8 * MB, 8 * MB, 8 * MB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStressLevel a;
    CStressLevel b;
    Train(a, c.a);
    Train(b, c.b);
    Queue(a, c.loadA);
    Queue(b, c.loadB);
    LONG combined = -1;
    const ULONG share = CStressLevel::Split(a, b, c.length, &combined);
    EXPECT_GE(share, c.least);
    EXPECT_LE(share, c.most);
    // Both finish together, within the microsecond that the backlogs are rounded to; a side that gets the
    // whole read still finishes first.
    const double gap = FinishTime(a, share) - FinishTime(b, c.length - share);
    if (share == 0) {
      EXPECT_GE(gap, -2.0);
    } else if (share == c.length) {
      EXPECT_LE(gap, 2.0);
    } else {
      EXPECT_NEAR(gap, 0.0, 2.0);
    }
    EXPECT_EQ(combined, c.loadA.requests + c.loadB.requests);
  }
}

TEST_F(StressLevel, WritesInFlightOnOneSideOnlySendTheWholeReadToTheOther) {
  CStressLevel a;
  CStressLevel b;
  a.Initialize(SECTOR, busy);
  b.Initialize(SECTOR, busy);
  a.AddRequest(START, 4096, RequestKind::Other);
  LONG combined = -1;
  EXPECT_EQ(CStressLevel::Split(a, b, 1000, &combined), 0u);
  EXPECT_EQ(CStressLevel::Split(b, a, 1000, &combined), 1000u);
  EXPECT_EQ(combined, -1);  // not produced by these two
  b.AddRequest(START, 4096, RequestKind::Other);
  EXPECT_EQ(CStressLevel::Split(a, b, 1000, &combined), 500u);
  EXPECT_EQ(combined, 2);
}

TEST_F(StressLevel, FirstCacheIsPreferredWhenItWouldTakeAtLeastHalf) {
  CStressLevel fast;
  CStressLevel slow;
  Train(fast, FAST);
  Train(slow, SLOW);
  EXPECT_TRUE(CStressLevel::PreferFirst(fast, slow, 1 << 20));
  EXPECT_FALSE(CStressLevel::PreferFirst(slow, fast, 1 << 20));
  EXPECT_TRUE(CStressLevel::PreferFirst(slow, slow, 1001));  // 500 of 1001 is the integer half
}

TEST(TrackedLength, ReadsAreCutToTheFileAndOtherRequestsCountWholeOrNot) {
  FILE_OBJECT file{};
  file.CurrentByteOffset.QuadPart = 9000;
  struct Case {
    const char* what;
    UCHAR major;
    ULONG flags;
    LONGLONG offset;  // -2: the file's current position
    bool hasHeader;
    LONGLONG fileSize;
    ULONG expected;
  };
  const Case cases[] = {
      {"read within the file", IRP_MJ_READ, 0, 0, true, 100'000, 4096},
      {"read over the end", IRP_MJ_READ, 0, 98'000, true, 100'000, 2000},
      {"read past the end", IRP_MJ_READ, 0, 200'000, true, 100'000, 0},
      {"read at the current position", IRP_MJ_READ, 0, -2, true, 10'000, 1000},
      {"read without a header", IRP_MJ_READ, 0, 0, false, 0, 0},
      {"paging read", IRP_MJ_READ, IRP_PAGING_IO, 98'000, false, 0, 4096},
      {"write", IRP_MJ_WRITE, 0, 0, false, 0, 4096},
      {"anything else", IRP_MJ_QUERY_INFORMATION, 0, 0, true, 100'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = c.major;
    stack->FileObject = &file;
    irp->Flags = c.flags;
    if (c.major == IRP_MJ_WRITE) {
      stack->Parameters.Write.Length = 4096;
    } else if (c.major == IRP_MJ_READ) {
      stack->Parameters.Read.Length = 4096;
      stack->Parameters.Read.ByteOffset.QuadPart = c.offset;
      if (c.offset == -2) stack->Parameters.Read.ByteOffset.u = {0xFFFFFFFE, -1};
    }
    EXPECT_EQ(TrackedLength(irp, c.hasHeader ? &c.fileSize : nullptr), c.expected);
    IoFreeIrp(irp);
  }
}

}  // namespace
