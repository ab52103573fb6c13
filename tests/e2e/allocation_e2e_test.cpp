// The allocation dialog against the daemon and the service on the world's private root: a cache file made on
// the cache volume D: is loaded by the driver and filled by the next build; resized, it is loaded again;
// deleted, the driver lets it go; caching is on again after each, also when a step fails.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "controlpanel/alloc_dlg.h"
#include "controlpanel/cache_build_request.h"
#include "controlpanel/caching_switch.h"
#include "controlpanel/device_probes.h"
#include "controlpanel/tests/recording_wizard.h"
#include "controlpanel/wizard_strings.h"
#include "controlpanel/tests/faulty_files.h"
#include "controlpanel/tests/recording_alloc_view.h"
#include "platform/base/utf.h"
#include "tests/e2e/service_world.h"

namespace zvtest {
namespace {

constexpr std::uint64_t MiB = 1 << 20;
constexpr char16_t kCacheLetter = u'D';

class AllocationBesideService : public ServiceBesideZenvar {
 protected:
  // D: as the control panel's device list shows it, with the cache setting given.
  static zv::DeviceList CacheDisk(std::uint32_t state, std::uint64_t size) {
    zv::VolumeListRequest volumes;
    EXPECT_TRUE(volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX));
    zv::DeviceList list;
    list.Volumes = volumes.OutRecord;
    list.CachePath = zv::CachePathOf(list.Volumes);
    zv::DeviceRecord& device = list.Devices.emplace_back();
    device.Kind = 4;
    device.State = state;
    device.CachePartition = 0;
    device.CacheSize = size;
    for (const zv::DioVolumeSlot& slot : list.Volumes.Slots) {
      if (zv::SlotLetter(slot) != kCacheLetter) continue;
      zv::PartitionRecord& partition = device.Partitions.emplace_back();
      partition.DeviceName = zv::SlotDeviceName(slot);
      partition.DriveLetter = kCacheLetter;
      partition.VolumeId = slot.VolumeId;
    }
    EXPECT_EQ(device.Partitions.size(), 1u) << "the driver lists no D:";
    return list;
  }

  static int CacheSlot() {
    zv::VolumeListRequest volumes;
    if (!volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX)) return -1;
    for (int i = 0; i < static_cast<int>(zv::DIO_VOLUME_SLOTS); ++i)
      if ((volumes.OutRecord.VolumeMask >> i & 1) && volumes.OutRecord.Slots[i].DriveIndex + 64 == kCacheLetter)
        return i;
    return -1;
  }

  // What the driver holds of D:'s cache file: 0 none, else the size of the file it loaded.
  static std::uint64_t LoadedCacheSize() {
    const int slot = CacheSlot();
    zv::VolumeListRequest volumes;
    if (slot < 0 || !volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX)) return 0;
    if (!(volumes.OutRecord.CacheLoadedMask >> slot & 1)) return 0;
    zv::VolumeInfoRequest info;
    info.InRecord.VolumeId = volumes.OutRecord.Slots[slot].VolumeId;
    return info.TryTransact(zv::DIO_NT_GET_VOLUME_INFO) ? info.OutRecord.CacheFileSize : 0;
  }

  static bool NoCacheFileKnown() {
    const int slot = CacheSlot();
    zv::VolumeListRequest volumes;
    return slot >= 0 && volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX) &&
           !(volumes.OutRecord.CacheFileMask >> slot & 1) && !(volumes.OutRecord.CacheLoadedMask >> slot & 1);
  }

  static bool CachingOn() { return (Stat().Flags & 1) == 0; }

  // Runs the dialog to its end the way its window would: each tick of the timer it asked for, 100 ms apart.
  // What it showed, in order.
  Log Allocate(const zv::DeviceList& wanted, const zv::DeviceList& inForce, zv::AllocationFiles& files) {
    Log log;
    RecordingView view(log);
    zv::DriverCachingSwitch caching;
    {
      zv::CAllocDlg dlg(wanted, inForce,
                        {view, view, caching, std::make_unique<zv::ThreadWorkers>(), files,
                         [](unsigned id) { return id == zv::IDS_ALLOCATION_FAILED ? u"failed" : u"caption"; }});
      dlg.OnInitDialog();
      EXPECT_NE(Stat().Flags & 1, 0u) << "caching runs while the jobs do";
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (!view.ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(zv::ALLOC_TIMER_PERIOD_MS));
        dlg.OnTimer(view.timer);
      }
      EXPECT_TRUE(view.ended) << "the dialog did not end";
    }
    return log;
  }

  static bool Failed(const Log& log) { return std::count(log.begin(), log.end(), "error failed / caption") == 1; }

  std::string CacheFileOnDisk() const {
    const zv::DeviceList d = CacheDisk(3, 0);
    std::string name = zv::Utf16ToUtf8(zv::CacheFilePath(d, d.Devices.at(0), 0).substr(2));
    std::replace(name.begin(), name.end(), '\\', '/');
    return cacheDir + name;
  }
};

TEST_F(AllocationBesideService, MadeResizedAndDeletedCacheFilesReachTheDriverWithCachingOnAfterEach) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(WaitUntil([] { return LoadedCacheSize() == 8 * MiB; })) << "the world's cache file is not loaded";
  zv::SystemAllocationFiles files;

  // Off: the file goes, the driver lets it go.
  EXPECT_FALSE(Failed(Allocate(CacheDisk(4, 0), CacheDisk(2, 8 * MiB), files)));
  EXPECT_TRUE(CachingOn());
  EXPECT_TRUE(WaitUntil(NoCacheFileKnown));
  EXPECT_NE(::access(CacheFileOnDisk().c_str(), F_OK), 0);

  // On again, larger: a new file the driver loads and the next build fills.
  EXPECT_FALSE(Failed(Allocate(CacheDisk(3, 32 * MiB), CacheDisk(4, 0), files)));
  EXPECT_TRUE(CachingOn());
  ASSERT_TRUE(WaitUntil([] { return LoadedCacheSize() == 32 * MiB; })) << "the new cache file is not loaded";
  ASSERT_TRUE(ReadUntilStored());
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  const ULONGLONG cacheReads = Stat().CacheReads;
  ReadSourceThroughView(true);
  EXPECT_GT(ULONGLONG{Stat().CacheReads}, cacheReads) << "the build did not fill the new cache file";

  // Grown: loaded again at its new size, with what it held.
  EXPECT_FALSE(Failed(Allocate(CacheDisk(2, 48 * MiB), CacheDisk(2, 32 * MiB), files)));
  EXPECT_TRUE(CachingOn());
  ASSERT_TRUE(WaitUntil([] { return LoadedCacheSize() == 48 * MiB; })) << "the grown cache file is not loaded";
  const ULONGLONG grownReads = Stat().CacheReads;
  ReadSourceThroughView(true);
  EXPECT_GT(ULONGLONG{Stat().CacheReads}, grownReads) << "the grown file lost its copies";
}

TEST_F(AllocationBesideService, CachingIsOnAgainWhenAStepFails) {
  ASSERT_TRUE(WaitUntil([] { return LoadedCacheSize() == 8 * MiB; }));
  const struct {
    const char* what;
    FileStep step;
    bool throws;
    std::uint64_t size;
  } cases[] = {
      {"shrink refused", FileStep::SetSize, false, 0},  // 0: half the size of the file in force
      {"directory write throws", FileStep::WriteDirectory, true, 0},
      {"new file refused", FileStep::Create, false, 32 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t inForce = LoadedCacheSize();
    FaultyFiles files;
    files.failing = c.step;
    files.throws = c.throws;
    const std::uint64_t wanted = c.size ? c.size : (inForce ? inForce / 2 : 32 * MiB);
    EXPECT_TRUE(Failed(Allocate(CacheDisk(3, wanted), CacheDisk(inForce ? 2 : 4, inForce), files)));
    EXPECT_TRUE(CachingOn());
    EXPECT_TRUE(WaitUntil(NoCacheFileKnown)) << "a failed job leaves no cache file for the driver";
  }
}

// The configuration wizard on the daemon and the service, with the cache volume D: on a small disk image.
class WizardBesideService : public AllocationBesideService {
 protected:
  WizardBesideService() { imageCache = true; }
};

// The machine's own detection with short measurements, no pauses, and too little memory for a memory cache.
class QuickDetection final : public zv::DetectionMachine {
 public:
  explicit QuickDetection(zv::DetectionMachine& real) : m_real(real) {}
  zv::DeviceList ListDevices() override { return m_real.ListDevices(); }
  zv::DioUnmanagedMemory DetectHiddenMemory() override { return m_real.DetectHiddenMemory(); }
  void Measure(ULONGLONG volumeId, HANDLE stopEvent, LONG& readSpeed, LONG& seekTime) override {
    zv::MeasureDeviceSpeed(volumeId, stopEvent, 300, readSpeed, seekTime);
  }
  std::optional<ULONGLONG> FreeSpace(const std::u16string& root) override { return m_real.FreeSpace(root); }
  ULONGLONG PhysicalMemory() override { return 512 * MiB; }
  bool Pause(HANDLE stopEvent, DWORD) override { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

 private:
  zv::DetectionMachine& m_real;
};

// The wizard detects and measures the volumes through the driver; the user keeps only D:, too small to be
// recommended, and finishes: its cache file of the proposed size is made, loaded, and filled by the build.
TEST_F(WizardBesideService, FinishMakesTheProposedCacheFileThatTheBuildFills) {
  if (!cacheImage->mounted()) GTEST_SKIP() << "no disk image for the cache volume: " << cacheImage->reason();
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(WaitUntil([] { return LoadedCacheSize() == 8 * MiB; })) << "the world's cache file is not loaded";

  zv::HostVolumeDisks disks(zv::VolumeMap::Load().value_or(zv::VolumeMap{}));
  zv::SystemDetectionMachine system(disks);
  QuickDetection machine(system);
  zv::SystemAllocationFiles files;
  RecordingWizard view;
  QueuedPoster poster;
  zv::WizardSettings settings;
  Log allocation;
  bool buildAsked = false;
  const auto text = [](unsigned) { return std::u16string(); };
  zv::CWizWelcomePage welcome(settings, view, view);
  zv::CWizProgressPage progress(settings, {view, view, view, poster, machine, text});
  zv::CWizDetectedPage detected(settings, view, view, text);
  zv::CWizResultPage result(settings, view, view,
                            {[&disks] { return zv::BuildDeviceList(disks); },
                             [&](zv::DeviceList wanted, zv::DeviceList inForce) {
                               allocation = Allocate(wanted, inForce, files);
                             },
                             [&buildAsked] { buildAsked = zv::RequestCacheBuild(); }});
  zv::WizardSheet sheet(view, {&welcome, &progress, &detected, &result});
  welcome.OnInitDialog();
  result.OnInitDialog();
  sheet.Start();
  sheet.OnNext();
  ASSERT_TRUE(WaitUntil([&] { return !progress.DetectionRunning(); }));
  poster.RunAll();
  ASSERT_EQ(view.buttons, zv::WIZARD_BACK | zv::WIZARD_NEXT) << "the detection did not end";
  sheet.OnNext();

  int cacheDevice = -1;
  for (std::size_t i = 0; i < settings.Devices.Devices.size(); ++i)
    for (const zv::PartitionRecord& p : settings.Devices.Devices[i].Partitions)
      if (p.DriveLetter == kCacheLetter) cacheDevice = static_cast<int>(i);
  ASSERT_GE(cacheDevice, 0) << "the wizard found no D:";
  const zv::DeviceRecord& d = settings.Devices.Devices[static_cast<std::size_t>(cacheDevice)];
  EXPECT_GT(d.ReadSpeed, 0) << "D: was not measured";
  EXPECT_EQ(d.Partitions.at(static_cast<std::size_t>(d.CachePartition)).DriveLetter, kCacheLetter);
  const std::uint64_t proposed = d.CacheSize;
  EXPECT_EQ(proposed % MiB, 0u);
  EXPECT_GT(proposed, 16 * MiB);
  EXPECT_LE(proposed, 64 * MiB);  // its free space and its own cache: too little to be recommended
  EXPECT_FALSE(view.checks.at(static_cast<std::size_t>(cacheDevice)));

  view.checks.assign(view.checks.size(), false);
  view.checks[static_cast<std::size_t>(cacheDevice)] = true;
  sheet.OnNext();
  sheet.OnFinish();
  EXPECT_EQ(view.log.back(), "end 1");
  EXPECT_FALSE(Failed(allocation));
  EXPECT_TRUE(buildAsked) << "the service's cache-now event was not found";
  EXPECT_TRUE(CachingOn());
  ASSERT_TRUE(WaitUntil([&] { return LoadedCacheSize() == proposed; })) << "the proposed cache file is not loaded";
  ASSERT_TRUE(ReadUntilStored());
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  const ULONGLONG cacheReads = Stat().CacheReads;
  ReadSourceThroughView(true);
  EXPECT_GT(ULONGLONG{Stat().CacheReads}, cacheReads) << "the build did not fill the wizard's cache file";
}

}  // namespace
}  // namespace zvtest
