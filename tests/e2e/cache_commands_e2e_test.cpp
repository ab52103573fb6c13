// The main window's cache commands against the real daemon and service: "Build cache now" requests a build
// that fills the cache and later reads come from it; enable and disable reach the driver; the speed check
// reads what the cache files name, with caching off during the direct pass and on after it however the pass
// ended, and shows its result; "Remove" deletes the cache file and the driver lets go of it.
#include "controlpanel/cache_commands_system.h"
#include "controlpanel/main_cache_commands.h"
#include "controlpanel/volume_functions.h"
#include "platform/base/utf.h"
#include "tests/e2e/service_world.h"
#include "tests/e2e/speed_pass_over_daemon.h"
#include "ui/qt/qt_message_box.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zvtest {
namespace {

// Bit 0 of the flags is set while caching is stopped. A stat that cannot be read gives false, the
// same answer as caching being on.
bool CachingStopped() {
  zv::DioStat stat{};
  return ReadStat(stat) && (stat.Flags & 1) != 0;
}

// Queries the driver anew on each call, so a condition polled with Within sees the masks change.
zv::DioVolumeList Volumes() {
  zv::VolumeListRequest request;
  EXPECT_TRUE(request.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX));
  return request.OutRecord;
}

// The slot of the volume that holds the cache file.
std::optional<ULONG> CacheSlot(const zv::DioVolumeList& list) {
  for (ULONG i = 0; i < zv::DIO_VOLUME_SLOTS; ++i)
    if (zv::SlotIn(list.CacheFileMask, i)) return i;
  return std::nullopt;
}

// The dialogs of the commands: the speed passes run through the daemon on the test's clock and note whether
// caching was on while they ran.
class PassesOverDaemon : public zv::CacheCommandsWindows {
 public:
  zv::DeviceConfigResult RunDeviceConfig() override { return {}; }
  void RunAllocation(const zv::DeviceList&, const zv::DeviceList&) override {}
  zv::SpeedPassResult RunSpeedPass(ULONG requiredMask, std::vector<std::u16string>& files, DWORD openFlags,
                                   const std::u16string& caption) override {
    // Sampled before the pass begins, so it shows the state the command had set up for this pass.
    cachingStopped.push_back(CachingStopped());
    captions.push_back(caption);
    lists.push_back(files);
    // The caption is already stored, so captions.size() is the number of this pass, counted from
    // 1. A cancelPass of 1 cancels the first pass, and 0 matches none.
    const SpeedPassOverDaemon pass =
        RunSpeedPassOverDaemon(requiredMask, files, openFlags, cancelPass == static_cast<int>(captions.size()));
    servedFromCache.push_back(pass.servedFromCache);
    return {pass.bytes, pass.elapsedMs, pass.cancelled};
  }
  // Returns at once, so the pauses the commands ask for cost the test no time.
  void Wait(DWORD) override {}

  int cancelPass = 0;  // the pass (from 1) that the user cancels
  std::vector<bool> cachingStopped;
  std::vector<std::u16string> captions;
  std::vector<std::vector<std::u16string>> lists;
  std::vector<ULONGLONG> servedFromCache;
};

// Holds what the commands work on, with links that point back into this object. The lambdas
// capture this and links.messages points at a member, so the object must stay where it is and
// outlive the commands made from it.
struct CommandsBeside {
  explicit CommandsBeside(std::optional<zv::DioVolumeSlot> selected = std::nullopt) {
    // The slot is captured by value: the selection stays as it was at construction, whatever the
    // driver's masks do later.
    links.selectedSlot = [selected] { return selected; };
    links.driverLinked = [] { return true; };
    links.cacheNowEvent = [this]() -> zv::HandleHolder& {
      // Tries again on each call until the event exists, then keeps that handle. The test and the
      // commands get the same holder.
      if (!event) event.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, zv::CACHE_NOW_EVENT_NAME));
      return event;
    };
    links.setBuildButtonText = [this](const std::u16string& text) { buttonTexts.push_back(text); };
    links.messages = &messages;
  }
  // Each call makes a new object over the same system and windows; a test that gives several
  // commands in a row keeps one.
  zv::MainCacheCommands Commands() { return zv::MainCacheCommands(links, system, windows); }

  zv::MainCommandLinks links;
  zv::HandleHolder event;
  zv::ui::QtMessageBox messages{nullptr};
  zv::DriverCacheCommandsSystem system;
  PassesOverDaemon windows;
  std::vector<std::u16string> buttonTexts;
};

class CacheCommandsOverTheDaemon : public ZenvarWorld {
 protected:
  void TearDown() override {
    ZenvarWorld::TearDown();
    // Reset after the base teardown, so a link opened during that teardown does not carry over to
    // the next test either.
    zv::ResetDriverLinkForTests();
  }

  std::vector<std::u16string> SourceNames() const {
    std::vector<std::u16string> names;
    for (const auto& [name, bytes] : sourceFiles) {
      // A source named "dir/a.bin" becomes "S:\dir\a.bin", the form in which the speed check gets
      // its files.
      std::string drivePath = "S:\\" + name;
      std::replace(drivePath.begin(), drivePath.end(), '/', '\\');
      names.push_back(zv::Utf8ToUtf16(drivePath));
    }
    // Sorted after the conversion, because UTF-8 bytes and UTF-16 units order some characters
    // differently and the test sorts the names it compares as UTF-16.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CacheCommandsOverTheDaemon, DisableAndEnableFromTheContextMenuReachTheDriver) {
  const zv::DioVolumeList list = Volumes();
  const std::optional<ULONG> slot = CacheSlot(list);
  ASSERT_TRUE(slot);
  CommandsBeside beside(list.Slots[*slot]);
  auto commands = beside.Commands();

  zv::DeviceMenuState menu = commands.OnDeviceContextMenu();
  EXPECT_TRUE(menu.show);
  EXPECT_FALSE(menu.ejectEnabled) << "a fixed disk";
  EXPECT_TRUE(menu.disableEnabled && !menu.enableEnabled);
  // The same command disables here and enables below. Its effect is polled for, since the masks
  // need not have changed by the time it returns.
  commands.OnToggleVolume();
  EXPECT_TRUE(Within([&] { return zv::SlotIn(Volumes().DisabledMask, *slot); }));
  EXPECT_TRUE(Within([&] { return !zv::SlotIn(Volumes().CacheLoadedMask, *slot); })) << "its cache is released";

  // The first menu state is a returned value that does not follow the driver, so it is asked for
  // again.
  menu = commands.OnDeviceContextMenu();
  EXPECT_TRUE(menu.enableEnabled && !menu.disableEnabled);
  commands.OnToggleVolume();
  EXPECT_TRUE(Within([&] { return !zv::SlotIn(Volumes().DisabledMask, *slot); }));
  EXPECT_TRUE(Within([&] { return zv::SlotIn(Volumes().CacheLoadedMask, *slot); })) << "its cache is loaded again";
}

TEST_F(CacheCommandsOverTheDaemon, RemoveDeletesTheCacheFileAndTheDriverNoLongerListsTheDevice) {
  const zv::DioVolumeList list = Volumes();
  const std::optional<ULONG> slot = CacheSlot(list);
  ASSERT_TRUE(slot);
  CommandsBeside beside(list.Slots[*slot]);
  int fills = 0;
  // Counts the refills of the device list; one removal must start exactly one.
  beside.links.startListFill = [&] { ++fills; };
  // The file and the refill are checked as soon as this returns, so both must be done by then;
  // only the driver's mask is given time.
  beside.Commands().OnRemoveDevice();
  EXPECT_FALSE(std::filesystem::exists(cacheDir + "/ZENVARO")) << "the cache file and its folder are still there";
  EXPECT_EQ(fills, 1);
  // The cache volume has no view: the file went from beneath the driver, which must let go of it all the same.
  EXPECT_TRUE(Within([&] { return !zv::SlotIn(Volumes().CacheFileMask, *slot); }))
      << "the list still shows a cache file that is gone";
}

TEST_F(CacheCommandsOverTheDaemon, TheSpeedCheckReadsTheCachedFilesWithCachingOffOnlyDuringTheDirectPass) {
  CommandsBeside beside;
  QString shown;
  // Set up before the command, because the result box is modal and would otherwise hold up
  // OnCheckSpeed with nobody to close it.
  AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    SaveScreenshot(modal, "controlpanel", "check-speed", "result");
    box->accept();
  });
  beside.Commands().OnCheckSpeed(false);

  const PassesOverDaemon& passes = beside.windows;
  // An assertion, because the checks below index both passes.
  ASSERT_EQ(passes.captions, (std::vector<std::u16string>{u"Direct access speed...", u"Cache enabled access speed..."}));
  // Caching is stopped for the direct pass, the first entry, and runs for the second. The counts
  // below confirm it by what was really served: nothing from the cache in the first pass,
  // something in the second.
  EXPECT_EQ(passes.cachingStopped, (std::vector<bool>{true, false}));
  EXPECT_EQ(passes.servedFromCache[0], 0u);
  EXPECT_GT(passes.servedFromCache[1], 0u);
  std::vector<std::u16string> read = passes.lists[0];
  // Sorted because the order of reading is not what is tested. The comparison still catches a name
  // that is missing, extra or listed twice.
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, SourceNames()) << "each file the cache names, once";
  EXPECT_FALSE(CachingStopped());
  EXPECT_TRUE(shown.startsWith("Direct access speed: ")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("n/a")) << shown.toStdString();
}

TEST_F(CacheCommandsOverTheDaemon, CachingIsOnAgainAfterACancelledDirectPass) {
  CommandsBeside beside;
  beside.windows.cancelPass = 1;
  beside.Commands().OnCheckSpeed(false);
  // The single entry also shows that no second pass was started after the cancelled one.
  EXPECT_EQ(beside.windows.cachingStopped, std::vector<bool>{true});
  EXPECT_FALSE(CachingStopped());
  // Caching being on does not mean the cache is loaded yet, so the loaded mask is polled.
  EXPECT_TRUE(Within([] { return Volumes().CacheLoadedMask != 0; }));
}

// Asks for builds until all source files are stored, within kBound, since a single build may end
// before it has stored them all. Each round waits for one build to end before the next request.
TEST_F(ServiceBesideZenvar, BuildCacheNowFromTheWindowFillsTheCacheAndLaterReadsComeFromIt) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  CommandsBeside beside;
  auto commands = beside.Commands();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool stored = false;
  while (!stored && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(KeepDisksBusy());
    // The event can be opened only once the service has made it, and each poll tries again.
    ASSERT_TRUE(WaitUntil([&] { return beside.links.cacheNowEvent().IsValid(); })) << "the service made no event";
    commands.OnBuildCacheNow(false);
    ASSERT_EQ(beside.buttonTexts.back(), u"&Stop build cache");
    // The event stays set while the build runs. A wait of zero length gives WAIT_TIMEOUT once it
    // is no longer set, and that is taken as the end of the build.
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(beside.event.Get(), 0) == WAIT_TIMEOUT; }))
        << "the build did not end";
    stored = AllSourceFilesStored();
  }
  ASSERT_TRUE(stored);
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));

  // Taken after the builds, so only the reads that follow can raise the count.
  const ULONGLONG cacheReads = Stat().CacheReads;
  ReadSourceThroughView(true);
  EXPECT_GT(ULONGLONG{Stat().CacheReads}, cacheReads) << "the files were not read from the cache";
}

}  // namespace
}  // namespace zvtest
