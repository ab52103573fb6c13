#include "controlpanel/wizard_detection.h"

#include <gtest/gtest.h>

#include "controlpanel/device_probes.h"
#include "controlpanel/tests/wizard_fakes.h"
#include "common/handle_holder.h"

namespace {

using namespace zv;
using zvtest::Device;
using zvtest::GiB;
using zvtest::MiB;
using zvtest::RootOf;
using zvtest::Speed;

constexpr Speed SYSTEM_DISK{100'000'000, 8000};
constexpr Speed USB_STICK{20'000'000, 500};
constexpr Speed SLOW_DISK{50'000'000, 20000};

using zvtest::Text;

TEST(WizardMemoryProposal, FromTheMemorySeenAndHidden) {
  const struct Row {
    ULONGLONG physical, hidden, expected;
  } rows[] = {
      {4096 * MiB, 0, 1024 * MiB},            // (4096 - 1024) / 3
      {1024 * MiB, 0, 0},                     // 1 GiB or less leaves nothing to spare
      {512 * MiB, 0, 0},
      {2 * GiB, 3 * GiB, 3072 * MiB},         // hidden memory over 2 GiB is all proposed
      {2 * GiB, 5 * GiB, 4095 * MiB},         // at most 4095 MiB
      {2 * GiB, 1 * GiB, 1 * GiB},            // (3 - 1) / 3 GiB is less than the hidden 1 GiB
      {64 * GiB, 0, 4095 * MiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.physical / MiB) + " MiB + " + std::to_string(row.hidden / MiB) + " MiB hidden");
    EXPECT_EQ(ProposeMemoryCacheSize(row.physical, row.hidden), row.expected);
  }
}

// The partition with the most free space, the device's own cache counting as free; unreadable free space
// counts as nothing.
TEST(WizardCachePartition, MostFreeSpaceWinsAndUnreadableCountsAsNothing) {
  const struct Row {
    const char* what;
    std::optional<ULONGLONG> free[3];
    std::int32_t cachePartition;
    ULONGLONG cacheSize;
    std::int32_t chosen;
    ULONGLONG best;
  } rows[] = {
      {"most free", {100 * MiB, 300 * MiB, 200 * MiB}, -1, 0, 1, 300 * MiB},
      {"a tie keeps the earlier", {300 * MiB, 300 * MiB, 200 * MiB}, -1, 0, 0, 300 * MiB},
      {"own cache counts as free", {100 * MiB, 300 * MiB, 200 * MiB}, 2, 150 * MiB, 2, 350 * MiB},
      {"unreadable is nothing", {std::nullopt, 10 * MiB, std::nullopt}, -1, 0, 1, 10 * MiB},
      {"nothing readable: the first", {std::nullopt, std::nullopt, std::nullopt}, -1, 0, 0, 0},
      {"unreadable with its cache", {std::nullopt, 10 * MiB, std::nullopt}, 0, 64 * MiB, 0, 64 * MiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeviceRecord device = Device(DEVICE_KIND_HARD_DISK, 1, 3);
    device.CachePartition = row.cachePartition;
    device.CacheSize = row.cacheSize;
    ULONGLONG best = 12345;
    const auto chosen = ChooseCachePartition(
        device,
        [&](const std::u16string& root) {
          for (int i = 0; i < 3; ++i)
            if (root == RootOf(device, i)) return row.free[i];
          return std::optional<ULONGLONG>();
        },
        best);
    EXPECT_EQ(chosen, row.chosen);
    EXPECT_EQ(best, row.best);
  }
}

DeviceList FastDisks(const std::vector<ULONGLONG>& sizesMiB, Speed speed) {
  DeviceList list;
  ULONGLONG volume = 1;
  for (ULONGLONG size : sizesMiB) {
    DeviceRecord device = Device(DEVICE_KIND_HARD_DISK, volume++);
    device.CacheSize = size * MiB;
    device.ReadSpeed = speed.read;
    device.SeekTime = speed.seek;
    list.Devices.push_back(device);
  }
  return list;
}

TEST(WizardDiskRecommendation, TheFourLargestBenefitsFromTheSmallestUp) {
  DeviceList list = FastDisks({500, 4095, 200, 1000, 3000, 129}, USB_STICK);
  EXPECT_EQ(RecommendDisks(list, 1000), (std::vector<std::size_t>{0, 3, 4, 1}));
  const ULONG expected[] = {DEVICE_STATE_LOADED, DEVICE_STATE_LOADED, DEVICE_STATE_NO_CACHE_FILE,
                            DEVICE_STATE_LOADED, DEVICE_STATE_LOADED, DEVICE_STATE_NO_CACHE_FILE};
  for (std::size_t i = 0; i < list.Devices.size(); ++i) EXPECT_EQ(list.Devices[i].State, expected[i]) << i;

  // Among equal benefits the device met first stays.
  DeviceList same = FastDisks({1000, 1000, 1000, 1000, 1000}, USB_STICK);
  EXPECT_EQ(RecommendDisks(same, 1000), (std::vector<std::size_t>{3, 2, 1, 0}));
}

TEST(WizardDiskRecommendation, SizeAndSpeedAgainstTheSystemDisk) {
  const LONG stick = RandomReadScore(USB_STICK.read, USB_STICK.seek);
  const LONG fastest = RandomReadScore(0x7FFFFFFF, 0);
  ASSERT_GT(fastest, 0x40000000);  // twice that does not fit in 32 bits
  const struct Row {
    const char* what;
    ULONGLONG sizeMiB;
    Speed speed;
    LONG baseline;
    bool recommended;
  } rows[] = {
      {"fast and large", 1000, USB_STICK, 2 * stick - 1, true},
      {"half the system disk's score", 1000, USB_STICK, 2 * stick, false},
      {"128 MiB is not enough", 128, USB_STICK, 1000, false},
      {"just over 128 MiB", 129, USB_STICK, 1000, true},
      {"measurement failed", 1000, {0, 0}, 0, false},
      {"no system disk: anything measured", 1000, SLOW_DISK, 0, true},
      {"a device too fast for 32 bits", 1000, {0x7FFFFFFF, 0}, 1'000'000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeviceList list = FastDisks({row.sizeMiB}, row.speed);
    EXPECT_EQ(RecommendDisks(list, row.baseline).size(), row.recommended ? 1u : 0u);
    EXPECT_EQ(list.Devices[0].State, row.recommended ? DEVICE_STATE_LOADED : DEVICE_STATE_NO_CACHE_FILE);
  }
}

TEST(WizardBaseline, TheLastMemoryDeviceOrNothing) {
  DeviceList list = FastDisks({1000}, USB_STICK);
  EXPECT_EQ(BaselineDevice(list), nullptr);
  EXPECT_EQ(BaselineScore(list), 0);
  for (ULONG kind : {DEVICE_KIND_SYSTEM_MEMORY, DEVICE_KIND_UNMANAGED_MEMORY}) {
    DeviceRecord memory = Device(kind, 5);
    memory.ReadSpeed = SYSTEM_DISK.read;
    memory.SeekTime = SYSTEM_DISK.seek;
    list.Devices.push_back(memory);
  }
  EXPECT_EQ(BaselineDevice(list), &list.Devices.back());
  EXPECT_EQ(BaselineScore(list), RandomReadScore(SYSTEM_DISK.read, SYSTEM_DISK.seek));
}

// A machine with the system disk (the memory device), a USB stick with little space, a second disk with two
// partitions and a slow disk.
class WizardDetectionTest : public ::testing::Test {
 protected:
  WizardDetectionTest() {
    DeviceRecord memory = Device(DEVICE_KIND_SYSTEM_MEMORY, 1);
    DeviceRecord stick = Device(DEVICE_KIND_REMOVABLE, 2);
    DeviceRecord disk = Device(DEVICE_KIND_HARD_DISK, 3, 2);
    DeviceRecord slow = Device(DEVICE_KIND_HARD_DISK, 5);
    machine.devices.Devices = {memory, stick, disk, slow};
    machine.speeds = {{1, SYSTEM_DISK}, {2, USB_STICK}, {3, USB_STICK}, {5, SLOW_DISK}};
    machine.free = {{RootOf(memory, 0), 50 * GiB},
                    {RootOf(stick, 0), 100 * MiB},
                    {RootOf(disk, 0), 3 * GiB},
                    {RootOf(disk, 1), 10 * GiB + 12345},
                    {RootOf(slow, 0), 2 * GiB}};
    machine.physical = 4096 * MiB;
    stop.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  struct Report : DetectionReport {
    std::u16string log;
    std::vector<int> progress;
    void ClearLog() override { log = u"<cleared>"; }
    void AppendLog(const std::u16string& text) override { log += text; }
    void SetProgress(int position) override { progress.push_back(position); }
  };

  std::optional<DeviceList> Detect(bool hidden = true) {
    return DetectDevices(machine, report, stop.Get(), hidden, Text);
  }

  zvtest::FakeMachine machine;
  Report report;
  HandleHolder stop;
};

TEST_F(WizardDetectionTest, ProposesAndRecommendsAndLogsEachStep) {
  const std::optional<DeviceList> result = Detect();
  ASSERT_TRUE(result);
  const auto& d = result->Devices;
  ASSERT_EQ(d.size(), 4u);
  // Memory: (4096 - 1024) / 3 MiB; the stick has too little space; the disk gets 4095 MiB on its larger
  // partition; the slow disk reads randomly at less than half the system disk's score.
  EXPECT_EQ(d[0].CacheSize, 1024 * MiB);
  EXPECT_EQ(d[0].Kind, DEVICE_KIND_SYSTEM_MEMORY);
  EXPECT_EQ(d[1].CacheSize, 100 * MiB);
  EXPECT_EQ(d[2].CacheSize, 4095 * MiB);
  EXPECT_EQ(d[2].CachePartition, 1);
  EXPECT_EQ(d[3].CacheSize, 2 * GiB);
  const ULONG states[] = {DEVICE_STATE_LOADED, DEVICE_STATE_NO_CACHE_FILE, DEVICE_STATE_LOADED,
                          DEVICE_STATE_NO_CACHE_FILE};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d[i].State, states[i]) << i;
    EXPECT_EQ(d[i].CacheSize % MiB, 0u) << i;
  }
  EXPECT_EQ(d[2].ReadSpeed, USB_STICK.read);
  EXPECT_EQ(d[2].SeekTime, USB_STICK.seek);
  EXPECT_EQ(machine.measured, (std::vector<ULONGLONG>{1, 2, 3, 5}));
  EXPECT_EQ(report.progress, (std::vector<int>{0, 5, 10, 30, 50, 70, 90}));
  // One pause before the list, one before the hidden memory, one after each recommendation.
  EXPECT_EQ(machine.pauses, (std::vector<DWORD>(4, DETECTION_PAUSE_MS)));
  EXPECT_EQ(report.log,
            u"<cleared>Detecting available devices...  4 found...  Done\n"
            u"Detecting unmanaged RAM...  0x400 error...Done\n"
            u"Measuring \\\\?\\GLOBALROOT\\Device\\HarddiskVolume1 performance... Done\n"
            u"Read speed: 97656 KB/sec, Average seek time: 8.000 ms. \n"
            u"Measuring \\\\?\\GLOBALROOT\\Device\\HarddiskVolume2 performance... Done\n"
            u"Read speed: 19531 KB/sec, Average seek time: 0.500 ms. \n"
            u"Measuring \\\\?\\GLOBALROOT\\Device\\HarddiskVolume3 performance... Done\n"
            u"Read speed: 19531 KB/sec, Average seek time: 0.500 ms. \n"
            u"Measuring \\\\?\\GLOBALROOT\\Device\\HarddiskVolume5 performance... Done\n"
            u"Read speed: 48828 KB/sec, Average seek time: 20.000 ms. \n"
            u"Device: System Memory, Recommended cache size: 1024MB\n"
            u"Device: \\\\?\\GLOBALROOT\\Device\\HarddiskVolume4, Recommended cache size: 4095MB\n");
}

TEST_F(WizardDetectionTest, HiddenMemoryMakesTheMemoryDeviceUnmanaged) {
  machine.hidden = {DIO_UM_FOUND, 3 * GiB};
  const std::optional<DeviceList> result = Detect();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Devices[0].Kind, DEVICE_KIND_UNMANAGED_MEMORY);
  EXPECT_EQ(result->Devices[0].CacheSize, 3072 * MiB);
  EXPECT_NE(report.log.find(u"Detecting unmanaged RAM...  detected 3072MB...  Done\n"), std::u16string::npos);
  EXPECT_NE(report.log.find(u"Device: Advanced Memory Cache, Recommended cache size: 3072MB\n"), std::u16string::npos);

  // Not asked for: not looked for, and no pause for it.
  machine.pauses.clear();
  const std::optional<DeviceList> without = Detect(false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Devices[0].Kind, DEVICE_KIND_SYSTEM_MEMORY);
  EXPECT_EQ(report.log.find(u"unmanaged"), std::u16string::npos);
  EXPECT_EQ(machine.pauses.size(), 3u);
}

TEST_F(WizardDetectionTest, NoDriverMeansNoDevicesAndNoRecommendation) {
  machine.devices = {};
  const std::optional<DeviceList> result = Detect(false);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Devices.empty());
  EXPECT_EQ(report.log, u"<cleared>Detecting available devices...  0 found...  Done\n");
}

// A stop ends the run at the next step: the measurement in progress is the last, nothing is proposed.
TEST_F(WizardDetectionTest, AStopEndsTheRunAfterTheRunningStep) {
  machine.stopAfterMeasurements = 2;
  machine.stopToSet = stop.Get();
  EXPECT_FALSE(Detect());
  EXPECT_EQ(machine.measured, (std::vector<ULONGLONG>{1, 2}));

  ResetEvent(stop.Get());
  machine.stopAfterMeasurements = -1;
  machine.measured.clear();
  SetEvent(stop.Get());
  EXPECT_FALSE(Detect());  // stopped during the first pause
  EXPECT_TRUE(machine.measured.empty());
}

}  // namespace
