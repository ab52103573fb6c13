// The control panel's view of the daemon's volumes on this machine: devices from the driver's volume list and
// the machine's disks, the main window's list of cache devices, and the probes of a throttled and an
// unthrottled disk compared by their random-read score.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/driver_link.h"
#include "common/handle_holder.h"
#include "controlpanel/device_list.h"
#include "controlpanel/device_list_panel.h"
#include "controlpanel/device_probes.h"
#include "platform/host/volume_disks.h"
#include "platform/host/volume_map.h"
#include "platform/win32/sync_api.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

// S: on a throttled disk image, D: (the cache) on an image read at full speed, T: on a tmpfs under its view.
class ControlPanelDevices : public ZenvarWorld {
 protected:
  // gtest constructs the fixture before it calls SetUp, so these switches are already in place
  // when the base class builds its world. Setting them in a test body would be too late.
  ControlPanelDevices() {
    slowSource = true;
    imageCache = true;
    tmpfsCovered = true;
  }
  // The process keeps one driver link, which would still lead to this test's daemon after it has
  // gone. Dropping it here makes the next test connect to its own daemon.
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }

  // A failed load is recorded as a test failure but does not end the test. The empty map stands in
  // for it, so the missing optional is not dereferenced and the caller still gets a usable object.
  zv::HostVolumeDisks MachineDisks() {
    const auto map = zv::VolumeMap::Load();
    EXPECT_TRUE(map);
    return zv::HostVolumeDisks(map ? *map : zv::VolumeMap(), "");
  }

  // The result points into `list`, so the list must outlive it and stay unmodified. Null means
  // that no partition carries the letter, and callers assert on it before dereferencing.
  static const zv::DeviceRecord* DeviceOf(const zv::DeviceList& list, char16_t letter) {
    for (const zv::DeviceRecord& d : list.Devices)
      for (const zv::PartitionRecord& p : d.Partitions)
        if (p.DriveLetter == letter) return &d;
    return nullptr;
  }

  // Takes the first partition's volume, which is enough where a device has one partition. `at`
  // throws on a device without partitions instead of reading past the end.
  static ULONGLONG VolumeOf(const zv::DeviceRecord& device) { return device.Partitions.at(0).VolumeId; }
};

TEST_F(ControlPanelDevices, TheMachinesVolumesAsDevices) {
  if (!slowVolume->mounted()) GTEST_SKIP() << slowVolume->reason();
  if (!cacheImage->mounted()) GTEST_SKIP() << cacheImage->reason();
  zv::HostVolumeDisks disks = MachineDisks();
  const zv::DeviceList list = zv::BuildDeviceList(disks);
  // The count is exact: S:, D: and T: one device each. A volume listed twice, or one from outside
  // the test's world, fails here.
  ASSERT_EQ(list.Devices.size(), 3u);
  const zv::DeviceRecord* source = DeviceOf(list, u'S');
  const zv::DeviceRecord* cache = DeviceOf(list, u'D');
  const zv::DeviceRecord* covered = DeviceOf(list, u'T');
  ASSERT_TRUE(source && cache && covered);

  // Each image is a loop disk of its own; the tmpfs has none.
  EXPECT_GE(source->DiskNumber, 0);
  EXPECT_GE(cache->DiskNumber, 0);
  EXPECT_NE(source->DiskNumber, cache->DiskNumber);
  EXPECT_EQ(covered->DiskNumber, -1);
  for (const zv::DeviceRecord* d : {source, cache, covered}) {
    EXPECT_EQ(d->Kind, zv::DEVICE_KIND_HARD_DISK);
    EXPECT_EQ(d->Partitions.size(), 1u);
  }
  EXPECT_EQ(cache->State, zv::DEVICE_STATE_LOADED);
  EXPECT_EQ(cache->CachePartition, 0);
  EXPECT_GT(cache->CacheSize, 0u);
  EXPECT_EQ(zv::GetDeviceText(*cache), u"D:\\");
  EXPECT_EQ(source->State, zv::DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(covered->State, zv::DEVICE_STATE_NO_CACHE_FILE);
}

// A view without a window: it keeps the row texts, the selection and the title for the test to
// compare, and ignores icons, overlays, enabling and the details image.
struct ListView : zv::DeviceListView {
  std::vector<std::u16string> texts;
  int selected = -1;
  std::u16string title;
  void AppendItem(std::u16string_view text, int, int) override { texts.emplace_back(text); }
  void SetItem(int index, std::u16string_view text, int) override { texts.at(static_cast<std::size_t>(index)) = text; }
  void SetItemOverlay(int, int) override {}
  // Unlike SetItem, which throws on a bad index through `at`, this needs an index of an existing
  // row, as `erase` checks nothing.
  void DeleteItem(int index) override { texts.erase(texts.begin() + index); }
  int SelectedItem() const override { return selected; }
  void SelectItem(int index) override { selected = index; }
  void EnableControl(int, bool) override {}
  // Texts for other controls are dropped, so `title` holds the last text set for the title control
  // alone.
  void SetControlText(int id, std::u16string_view text) override {
    if (id == zv::IDC_DEVICE_TITLE) title = text;
  }
  void SetDetailsImage(int) override {}
  void SetLowSpeedWarning(bool) override {}
};

TEST_F(ControlPanelDevices, TheMainListShowsTheCacheVolume) {
  zv::HostVolumeDisks disks = MachineDisks();
  ListView view;
  zv::DeviceListPanel panel(view, disks, nullptr);
  panel.Fill();
  // The whole vector is compared, so S: and T:, which have no cache file, must be absent as well
  // as D: present.
  EXPECT_EQ(view.texts, std::vector<std::u16string>{u"D:\\"});
  // The test selects no row itself, so SelectedItem answers with whatever the panel left in the
  // view during Fill.
  panel.OnDeviceSelected();
  EXPECT_EQ(view.title, u"D:\\ Hard disk (Active)");
}

TEST_F(ControlPanelDevices, AThrottledDiskScoresBelowAnUnthrottledOne) {
  if (!slowVolume->mounted() || !slowVolume->throttled()) GTEST_SKIP() << slowVolume->reason();
  if (!cacheImage->mounted()) GTEST_SKIP() << cacheImage->reason();
  zv::HostVolumeDisks disks = MachineDisks();
  const zv::DeviceList list = zv::BuildDeviceList(disks);
  const zv::DeviceRecord* source = DeviceOf(list, u'S');
  const zv::DeviceRecord* cache = DeviceOf(list, u'D');
  ASSERT_TRUE(source && cache);

  zv::HandleHolder stop;
  // A manual-reset event, created unsignalled and not set in this test, so neither measurement is
  // asked to end early. Both can share it.
  stop.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  LONG fastSpeed = 0, fastSeek = 0, slowSpeed = 0, slowSeek = 0;
  // The disks are measured one after the other, for 1000 ms each, so that the two runs do not
  // compete with each other.
  zv::MeasureDeviceSpeed(VolumeOf(*cache), stop.Get(), 1000, fastSpeed, fastSeek);
  zv::MeasureDeviceSpeed(VolumeOf(*source), stop.Get(), 1000, slowSpeed, slowSeek);
  const LONG fast = zv::RandomReadScore(fastSpeed, fastSeek);
  const LONG slow = zv::RandomReadScore(slowSpeed, slowSeek);
  std::printf("unthrottled: %d B/s, %d us, score %d; throttled: %d B/s, %d us, score %d\n", fastSpeed, fastSeek, fast,
              slowSpeed, slowSeek, slow);
  // A measurement that yielded zero would also count as slower than the fast disk. Requiring
  // positive figures first keeps the comparisons below from passing on such a result.
  EXPECT_GT(slowSpeed, 0);
  EXPECT_GT(slow, 0);
  EXPECT_LT(slowSpeed, fastSpeed);
  EXPECT_LT(slow, fast);
}

TEST_F(ControlPanelDevices, AMeasurementAskedToStopEndsWithTheDriversFigures) {
  zv::HostVolumeDisks disks = MachineDisks();
  const zv::DeviceList list = zv::BuildDeviceList(disks);
  const zv::DeviceRecord* cache = DeviceOf(list, u'D');
  ASSERT_TRUE(cache);
  zv::HandleHolder stop;
  stop.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Signalled before the measurement starts. Being manual-reset, the event stays signalled however
  // many times it is waited on.
  SetEvent(stop.Get());
  // Both start at -1, so an output the call leaves unwritten fails the checks for zero or more.
  LONG speed = -1, seek = -1;
  // Asked for ten minutes, stopped at once: it ends long before.
  zv::MeasureDeviceSpeed(VolumeOf(*cache), stop.Get(), 600'000, speed, seek);
  EXPECT_GE(speed, 0);
  EXPECT_GE(seek, 0);
}

TEST_F(ControlPanelDevices, TheDaemonFindsNoUnmanagedMemory) {
  zv::DioUnmanagedMemory result{};
  zv::DetectUnmanagedRam(result);
  EXPECT_EQ(ULONG{result.Status}, zv::DIO_UM_NONE_FOUND);
  EXPECT_TRUE(zv::WaitForLateUnmanagedRamRequests(60'000));
}

}  // namespace
}  // namespace zvtest
