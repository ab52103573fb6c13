// The device configuration dialog against the daemon on the world's private root: it shows the cache volume
// D: with the space and file system of its own disk image, and Apply makes the cache file of the size chosen,
// which the driver then loads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "controlpanel/alloc_dlg.h"
#include "controlpanel/caching_switch.h"
#include "controlpanel/conf_dev_dlg.h"
#include "controlpanel/conf_dev_system.h"
#include "controlpanel/tests/conf_dev_fakes.h"
#include "controlpanel/tests/recording_alloc_view.h"
#include "platform/base/utf.h"
#include "platform/win32/volume_api.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

// The allocation dialog run to its end as its window would, one timer tick every 100 ms (bounded).
class AllocationToTheEnd : public zv::CacheAllocationRunner {
 public:
  void Run(const zv::DeviceList& wanted, const zv::DeviceList& inForce) override {
    RecordingView view(log);
    zv::DriverCachingSwitch caching;
    zv::SystemAllocationFiles files;
    zv::CAllocDlg dlg(wanted, inForce,
                      {view, view, caching, std::make_unique<zv::ThreadWorkers>(), files,
                       [](unsigned id) { return id == zv::IDS_ALLOCATION_FAILED ? u"failed" : u"caption"; }});
    dlg.OnInitDialog();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!view.ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(zv::ALLOC_TIMER_PERIOD_MS));
      dlg.OnTimer(view.timer);
    }
    EXPECT_TRUE(view.ended) << "the allocation did not end";
  }
  Log log;
};

class DeviceConfigBesideZenvar : public ZenvarWorld {
 protected:
  DeviceConfigBesideZenvar() { imageCache = true; }
  void TearDown() override {
    dialog.reset();
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }

  int DeviceOf(char16_t letter) const {
    const auto& devices = dialog->Edited().Devices;
    for (std::size_t i = 0; i < devices.size(); ++i)
      for (const zv::PartitionRecord& p : devices[i].Partitions)
        if (p.DriveLetter == letter) return static_cast<int>(i);
    return -1;
  }

  // What the driver holds of the volume's cache file: 0 none, else the size of the file it loaded.
  static std::uint64_t LoadedCacheSize(ULONGLONG volumeId) {
    zv::VolumeInfoRequest info;
    info.InRecord.VolumeId = volumeId;
    return info.TryTransact(zv::DIO_NT_GET_VOLUME_INFO) ? info.OutRecord.CacheFileSize : 0;
  }

  RecordingConfDevView view;
  RecordingMessages messages;
  RecordingHelpOpener help;
  QueuedPoster poster;
  zv::SystemDeviceConfig system;
  zv::DriverDeviceProbes probes;
  AllocationToTheEnd allocation;
  FakeWizard wizard;
  bool hiddenMemory = true;
  std::unique_ptr<zv::CConfDevDlg> dialog;
};

TEST_F(DeviceConfigBesideZenvar, ApplyMakesTheCacheFileTheDriverLoads) {
  dialog = std::make_unique<zv::CConfDevDlg>(zv::CConfDevDlg::Ports{
      view, messages, help, poster, system, probes, allocation, wizard,
      [](unsigned id) { return u"[" + zv::Utf8ToUtf16(std::to_string(id)) + u"]"; }, hiddenMemory});
  dialog->OnInitDialog();
  ASSERT_EQ(view.ended, 0) << "no device listed";
  const int d = DeviceOf(u'D');
  ASSERT_GE(d, 0) << "the driver lists no D:";
  view.SelectDevice(d);
  dialog->OnDeviceSelected();

  // The cache volume's own file system sets no cap: all its free space (its cache file counted) is offered.
  const zv::DeviceRecord& before = dialog->Edited().Devices[static_cast<std::size_t>(d)];
  ULARGE_INTEGER free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(zv::PartitionRootPath(before, before.CachePartition).c_str(), &free, nullptr, nullptr));
  const int freeMB = static_cast<int>((free.QuadPart + before.Partitions[static_cast<std::size_t>(before.CachePartition)].CacheFileSize) >> 20);
  EXPECT_NEAR(dialog->Maximum(), std::max(freeMB, 4), 2);
  EXPECT_GT(dialog->Maximum(), 16);
  EXPECT_EQ(system.FileSystem(zv::PartitionRootPath(before, before.CachePartition)), u"ext4");
  // T: lies under a view of the daemon's own: its file system is the one the view covers.
  const std::optional<std::u16string> covered = system.FileSystem(u"T:\\");
  ASSERT_TRUE(covered);
  EXPECT_NE(*covered, u"fuse.zenvaro");

  if (!view.IsChecked(zv::IDC_CONF_USE)) {
    view.SetChecked(zv::IDC_CONF_USE, true);
    dialog->OnUseClicked();
  }
  const int wantedMB = before.CacheSize == 16 * MiB ? 24 : 16;
  view.SetSizeValue(wantedMB);
  dialog->OnSizeEdited();
  ASSERT_TRUE(view.Enabled(zv::IDC_CONF_APPLY));
  dialog->OnApply();
  EXPECT_EQ(std::count(allocation.log.begin(), allocation.log.end(), "error failed / caption"), 0);
  EXPECT_TRUE(dialog->Configured());

  // The list is the driver's again: D: holds the new file, and the driver loads it.
  const zv::DeviceRecord& after = dialog->Current().Devices.at(static_cast<std::size_t>(DeviceOf(u'D')));
  EXPECT_EQ(after.CacheSize, static_cast<std::uint64_t>(wantedMB) * MiB);
  EXPECT_FALSE(view.Enabled(zv::IDC_CONF_APPLY));
  const ULONGLONG volumeId = after.Partitions.at(static_cast<std::size_t>(after.CachePartition)).VolumeId;
  EXPECT_TRUE(Within([&] { return LoadedCacheSize(volumeId) == static_cast<std::uint64_t>(wantedMB) * MiB; }));
  dialog->OnOk();
  EXPECT_EQ(view.ended, zv::ID_CANCEL);  // nothing changed since Apply
}

}  // namespace
}  // namespace zvtest
