/*
 * Runs the speed measurement, the random-read score and the search for unmanaged memory against a
 * driver whose answers the tests script. A measurement is a run of commands: each reply brings a
 * seek time, a speed in bytes per millisecond and a progress figure that goes back as the next
 * command, until it reads 100 or the stop event or the duration brings the stop command. The last
 * test holds a search's answer back until its caller has given up.
 */
#include "controlpanel/device_probes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "common/handle_holder.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "platform/win32/sync_api.h"

namespace {

using namespace zv;

constexpr LONG LONG_MAX_VALUE = std::numeric_limits<LONG>::max();

TEST(RandomReadScore, Examples) {
  // A speed of 0 scores 0 whatever the seek time. Without a seek time the score is the speed
  // itself, except at the top, where LONG_MAX_VALUE gives 2,000,000,000.
  const struct {
    LONG speed, seek, score;
  } rows[] = {
      {20'000'000, 10'000, 1'481'481},
      {1'000'000'000, 0, 1'000'000'000},
      {0, 0, 0},
      {0, 12'345, 0},
      {LONG_MAX_VALUE, 0, 2'000'000'000},  // the fastest speed a measurement reports
      {1, 0, 1},
  };
  for (const auto& row : rows) EXPECT_EQ(RandomReadScore(row.speed, row.seek), row.score) << row.speed << " " << row.seek;
}

class DeviceProbesTest : public zvtest::VolumeListTest {
 protected:
  static constexpr MeasureLimits FAST{1, 5, 5};
  // Manual reset and not signalled at first: once set, the event stays set for later waits too.
  DeviceProbesTest() { stop.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
  HandleHolder stop;
};

// Replies in order; the last one repeats.
std::function<MeasureReply(ULONG)> Script(std::vector<MeasureReply> replies) {
  // The position is shared because std::function may copy the lambda, whose call operator is
  // const. With three replies the calls take 0, 1, 2, 2. The list must not be empty, as size minus
  // one would wrap around.
  auto next = std::make_shared<std::size_t>(0);
  return [replies, next](ULONG) { return replies[std::min(replies.size() - 1, (*next)++)]; };
}

TEST_F(DeviceProbesTest, MeasurementPollsUntilDoneAndConvertsUnits) {
  // Speeds are multiplied by 1000 and then clamped: 3,000,000 would give 3,000,000,000, above the
  // 2,147,483,647 a LONG holds, while 2,147,483 gives 2,147,483,000 and still fits.
  const struct {
    const char* what;
    std::vector<MeasureReply> replies;
    LONG speed, seek;
    std::vector<ULONG> commands;
  } rows[] = {
      {"bytes per millisecond to bytes per second",
       {{0, 0, 1}, {0, 0, 40}, {8000, 50'000, 100}}, 50'000'000, 8000, {0, 1, 40}},
      {"a device faster than a LONG holds is clamped", {{0, 0, 1}, {12, 3'000'000, 100}}, LONG_MAX_VALUE, 12, {0, 1}},
      {"just below the limit", {{20, 2'147'483, 100}}, 2'147'483'000, 20, {0}},
      {"a seek time beyond a LONG is clamped", {{0xFFFFFFFFu, 1, 100}}, 1000, LONG_MAX_VALUE, {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    peer.handlers.measure = Script(row.replies);
    peer.handlers.measureCommands.clear();
    if (!peer.Connections()) peer.Start();
    LONG speed = -7, seek = -7;
    MeasureDeviceSpeed(0x1234, stop.Get(), 1000, speed, seek, FAST);
    EXPECT_EQ(speed, row.speed);
    EXPECT_EQ(seek, row.seek);
    EXPECT_EQ(peer.handlers.measureCommands, row.commands);
    EXPECT_EQ(peer.handlers.lastVolumeId, 0x1234u);
    EXPECT_EQ(peer.handlers.lastDurationMs, 1000u);
  }
}

TEST_F(DeviceProbesTest, StopBeforeTheFirstPollSendsStopAtOnce) {
  peer.handlers.measure = Script({{5, 100, 50}, {7, 200, 100}});
  peer.Start();
  SetEvent(stop.Get());
  LONG speed = 0, seek = 0;
  MeasureDeviceSpeed(1, stop.Get(), 60'000, speed, seek, FAST);
  // The first reply says 50, so the stop is sent again until one says 100. The figures are the
  // last reply's: 200 times 1000, and 7.
  EXPECT_EQ(peer.handlers.measureCommands, (std::vector<ULONG>{DIO_MS_STOP, DIO_MS_STOP}));
  EXPECT_EQ(speed, 200'000);
  EXPECT_EQ(seek, 7);
}

// Every wait of a measurement ends: a driver that never finishes is stopped after the duration, and given up on
// when it does not finish after the stop either; the figures it had stand.
TEST_F(DeviceProbesTest, ADriverThatNeverFinishesIsStoppedAndThenLeft) {
  peer.handlers.measure = Script({{9, 10, 50}});
  peer.Start();
  LONG speed = 0, seek = 0;
  MeasureDeviceSpeed(1, stop.Get(), 3, speed, seek, FAST);
  // The stuck progress of 50 is echoed until the time is up, then the stop command, 100, is
  // repeated until the call gives up. The counts follow from the duration of 3 and the limits in
  // FAST, so changing either changes this list.
  const std::vector<ULONG> expected{0, 50, 50, 50, 50, 50, 50, 50, 100, 100, 100, 100, 100};
  EXPECT_EQ(peer.handlers.measureCommands, expected);
  EXPECT_EQ(speed, 10'000);
  EXPECT_EQ(seek, 9);
}

TEST_F(DeviceProbesTest, NoDriverGivesZeros) {
  LONG speed = -1, seek = -1;
  MeasureDeviceSpeed(1, stop.Get(), 1000, speed, seek, FAST);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(seek, 0);
  EXPECT_EQ(RandomReadScore(speed, seek), 0);
  DioUnmanagedMemory result{};
  DetectUnmanagedRam(result, 5000);
  EXPECT_EQ(ULONG{result.Status}, UNMANAGED_NO_ANSWER);
  EXPECT_TRUE(WaitForLateUnmanagedRamRequests(60'000));
}

TEST_F(DeviceProbesTest, UnmanagedMemoryAnswers) {
  const struct {
    bool checker;
    ULONG status;
    ULONGLONG size;
    ULONG expectedStatus;
    ULONGLONG expectedSize;
  } rows[] = {
      {true, DIO_UM_FOUND, 512ull << 20, DIO_UM_FOUND, 512ull << 20},
      {true, DIO_UM_NONE_FOUND, 0, DIO_UM_NONE_FOUND, 0},
      {false, 0, 0, DIO_UM_NO_CHECKER, 0},
  };
  peer.Start();
  for (const auto& row : rows) {
    peer.handlers.hasUnmanagedChecker = row.checker;
    peer.handlers.unmanaged = {row.status, row.size};
    DioUnmanagedMemory result{};
    DetectUnmanagedRam(result, 60'000);
    EXPECT_EQ(ULONG{result.Status}, row.expectedStatus);
    EXPECT_EQ(ULONGLONG{result.Size}, row.expectedSize);
  }
}

// The caller stops waiting; the answer that comes later lands in the request's own reply, never in the
// caller's result.
TEST_F(DeviceProbesTest, ALateUnmanagedMemoryAnswerIsDropped) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false;
  peer.handlers.hasUnmanagedChecker = true;
  peer.handlers.unmanaged = {DIO_UM_FOUND, 1ull << 30};
  peer.handlers.onHandler = [&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can set release.
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return release; });
  };
  peer.Start();
  auto result = std::make_unique<DioUnmanagedMemory>();
  DetectUnmanagedRam(*result, 0);
  EXPECT_EQ(ULONG{result->Status}, UNMANAGED_NO_ANSWER);
  {
    std::unique_lock lock(mutex);
    // Releasing the handler only once the request is inside it makes sure that there is a late
    // answer at all.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return entered; }));
    release = true;
    changed.notify_all();
  }
  // The answer must have come in before result is looked at again; otherwise its being unchanged
  // would prove nothing.
  ASSERT_TRUE(WaitForLateUnmanagedRamRequests(60'000));
  EXPECT_EQ(ULONG{result->Status}, UNMANAGED_NO_ANSWER);
  EXPECT_EQ(ULONGLONG{result->Size}, 0u);
}

}  // namespace
