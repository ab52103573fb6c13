// What the control programs learn about the daemon's volumes: the volume list and a raw read-speed measurement
// leave a loaded cache loaded; a measurement reads the block device under a volume's directory and reports
// its progress, a throttled disk slower than an unthrottled one; a volume without a block device gives no
// figures; and the search for unmanaged memory has run when it is asked about.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

constexpr ULONG kMeasureMs = 1000;

struct Measured {
  ULONG SeekTime = 0;
  ULONG ReadSpeed = 0;
  std::set<ULONG> Polls;  // the progress values seen while it ran
  bool Ended = false;
};

// S: on a throttled disk image, D: on an image read at full speed, T: on a tmpfs.
class VolumeProbes : public ZenvarWorld {
 protected:
  VolumeProbes() {
    slowSource = true;
    imageCache = true;
    tmpfsCovered = true;
  }
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();  // the next test's daemon has a socket of its own
  }

  static zv::DioVolumeList List() {
    zv::VolumeListRequest list;
    EXPECT_TRUE(list.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX));
    return list.OutRecord;
  }
  static ULONGLONG VolumeOf(const zv::DioVolumeList& list, char16_t letter) {
    for (ULONG slot = 0; slot < 32; ++slot) {
      if ((list.VolumeMask & (1u << slot)) && list.Slots[slot].DriveIndex == letter - u'A' + 1)
        return list.Slots[slot].VolumeId;
    }
    return 0;
  }
  static bool CacheLoaded(const zv::DioVolumeList& list, char16_t letter) {
    for (ULONG slot = 0; slot < 32; ++slot) {
      if ((list.VolumeMask & (1u << slot)) && list.Slots[slot].DriveIndex == letter - u'A' + 1)
        return (list.CacheLoadedMask & (1u << slot)) != 0;
    }
    return false;
  }

  static zv::DioMeasureSpeedOut Command(ULONGLONG volume, ULONG command, ULONG durationMs = 0) {
    zv::MeasureSpeedRequest request;
    request.InRecord.In.Command = command;
    request.InRecord.In.DurationMs = durationMs;
    request.InRecord.In.VolumeId = volume;
    EXPECT_TRUE(request.TryTransact(zv::DIO_NT_MEASURE_SPEED));
    return request.OutRecord.Out;
  }
  // Starts a measurement and polls it until it ends (bounded).
  static Measured Measure(ULONGLONG volume) {
    Measured m;
    EXPECT_EQ(Command(volume, zv::DIO_MS_START, kMeasureMs).Progress, 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const zv::DioMeasureSpeedOut out = Command(volume, 1);
      if (out.Progress >= zv::DIO_MS_DONE) {
        m = Measured{out.SeekTime, out.ReadSpeed, m.Polls, true};
        break;
      }
      m.Polls.insert(out.Progress);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m;
  }
};

TEST_F(VolumeProbes, ListingAndMeasuringTheCacheVolumeLeaveItsCacheLoaded) {
  const zv::DioVolumeList first = List();
  EXPECT_TRUE(CacheLoaded(first, u'D'));
  const ULONGLONG cache = VolumeOf(first, u'D');
  ASSERT_NE(cache, 0u);
  const Measured m = Measure(cache);
  EXPECT_TRUE(m.Ended);
  EXPECT_TRUE(CacheLoaded(List(), u'D'));
  // The cache still serves reads.
  zv::StatRequest before;
  ASSERT_TRUE(before.TryQuery(zv::DIO_NT_GET_STAT));
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << name;
  zv::StatRequest after;
  ASSERT_TRUE(after.TryQuery(zv::DIO_NT_GET_STAT));
  EXPECT_GT(ULONGLONG{after.OutRecord.CacheReads}, ULONGLONG{before.OutRecord.CacheReads});
}

TEST_F(VolumeProbes, AMeasurementReadsTheDiskUnderTheVolumeAndAThrottledDiskIsSlower) {
  if (!slowVolume->mounted() || !slowVolume->throttled()) GTEST_SKIP() << slowVolume->reason();
  if (!cacheImage->mounted()) GTEST_SKIP() << cacheImage->reason();
  const zv::DioVolumeList list = List();
  const Measured fast = Measure(VolumeOf(list, u'D'));
  const Measured slow = Measure(VolumeOf(list, u'S'));
  for (const Measured* m : {&fast, &slow}) {
    ASSERT_TRUE(m->Ended);
    EXPECT_FALSE(m->Polls.empty());
    for (ULONG progress : m->Polls) {
      EXPECT_GE(progress, 1u);
      EXPECT_LE(progress, 99u);
    }
    EXPECT_GT(m->ReadSpeed, 0u);
  }
  std::printf("unthrottled: %u bytes/ms, %u us seek; throttled: %u bytes/ms, %u us seek\n", fast.ReadSpeed,
              fast.SeekTime, slow.ReadSpeed, slow.SeekTime);
  EXPECT_LT(slow.ReadSpeed, fast.ReadSpeed);
  EXPECT_GT(slow.SeekTime, fast.SeekTime);
}

TEST_F(VolumeProbes, AVolumeWithoutABlockDeviceGivesNoFigures) {
  const Measured m = Measure(VolumeOf(List(), u'T'));
  EXPECT_TRUE(m.Ended);
  EXPECT_EQ(m.ReadSpeed, 0u);
  EXPECT_EQ(m.SeekTime, 0u);
}

// The daemon's machine has no RAM outside the memory it manages that it could reach.
TEST_F(VolumeProbes, TheSearchForUnmanagedMemoryHasRunWhenAskedAbout) {
  zv::UnmanagedMemoryRequest request;
  ASSERT_TRUE(request.TryQuery(zv::DIO_NT_GET_UNMANAGED_MEMORY));
  EXPECT_EQ(ULONG{request.OutRecord.Status}, zv::DIO_UM_NONE_FOUND);
  EXPECT_EQ(ULONGLONG{request.OutRecord.Size}, 0u);
}

}  // namespace
}  // namespace zvtest
