// The main window's cache and device commands against a recording driver, cache files and dialogs.
#include "controlpanel/main_cache_commands.h"

#include "controlpanel/cache_path_checks.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "driver/control_codes.h"
#include "platform/base/utf.h"
#include "platform/win32/sync_api.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <map>

namespace zvtest {
namespace {

using zv::CacheFile;
using zv::DioVolumeList;
using zv::SpeedPassResult;

// Drives the main window's cache commands through fakes and compares what these recorded. The
// timer and list links, the driver signals, the passes and the waits all land in one calls list,
// so a single expected list proves their order. A test first arranges masks, files, selection and
// scripted results, then runs a command and reads calls, messages and the event. Slots count from
// 0 and device names from 1: slot 1 is HarddiskVolume2, its bit in the masks is 0b10 and its cache
// file is CacheFileOf(2).
constexpr char16_t kCachePath[] = u"C:\\ZenvaroCache\\00000000.000";

// Cache files by path; a handle is the address of the file's record.
class RecordingCacheSystem : public zv::CacheCommandsSystem {
 public:
  std::optional<DioVolumeList> QueryVolumes() override { return volumes; }
  bool Signal(ULONG code) override {
    calls.push_back(code == zv::DIO_NT_RESET_CACHE ? "stop caching" : "resume caching");
    return driverAnswers;
  }
  bool ToggleVolume(ULONGLONG volumeId) override {
    toggled.push_back(volumeId);
    return true;
  }
  HANDLE OpenCacheFile(const std::u16string& path, bool writable, CacheFile& file) override {
    // The path is noted before the lookup, so an attempt on a path without a file shows up too; a
    // test that expects no open at all relies on that.
    opened.push_back(path);
    const auto it = files.find(path);
    if (it == files.end()) return nullptr;
    file = it->second;
    openWritable = writable;
    // std::map keeps its elements in place when others are added, so this address stays good as a
    // handle until the entry is erased or the map is cleared.
    return &it->second;
  }
  bool WriteCacheDirectory(HANDLE handle, CacheFile& file) override {
    CacheFile& stored = *static_cast<CacheFile*>(handle);
    // The caller's whole file replaces the stored one, so the increment below starts from the
    // count the caller set: 0xFFFF handed in is kept as 0x10000.
    stored = file;
    stored.Header.Flags &= ~zv::CF_NOTVALID;  // as a completed directory write leaves it
    ++stored.Header.WriteCount;
    return true;
  }
  void CloseCacheFile(HANDLE) override { ++closed; }
  void DeleteCacheFile(const std::u16string& path) override { calls.push_back("delete " + zv::Utf16ToUtf8(path)); }
  void StartCacheViewer(const std::u16string& path) override { viewed.push_back(path); }
  zv::EjectOutcome EjectDevice(const std::u16string& name) override {
    ejected.push_back(name);
    return ejectOutcome;
  }
  // Leaving the order alone makes the file list predictable, so a test can compare it element by
  // element.
  void Shuffle(std::vector<std::u16string>&) override {}
  std::u16string LocalTimeText() override { return u"Friday, December 18, 2026 01:48:27"; }
  void AppendMeasure(const std::u16string& entry) override { measures.push_back(entry); }

  std::optional<DioVolumeList> volumes;
  bool driverAnswers = true;
  zv::EjectOutcome ejectOutcome = zv::EjectOutcome::Ejected;
  std::map<std::u16string, CacheFile> files;
  std::vector<std::string> calls;
  std::vector<std::u16string> opened, viewed, ejected, measures;
  std::vector<ULONGLONG> toggled;
  bool openWritable = false;
  int closed = 0;
};

struct PassCall {
  ULONG mask;
  std::vector<std::u16string> files;
  DWORD flags;
  std::u16string caption;
};

class RecordingWindows : public zv::CacheCommandsWindows {
 public:
  explicit RecordingWindows(RecordingCacheSystem& system) : m_system(system) {}
  zv::DeviceConfigResult RunDeviceConfig() override { return config; }
  void RunAllocation(const zv::DeviceList&, const zv::DeviceList&) override { m_system.calls.push_back("allocate"); }
  SpeedPassResult RunSpeedPass(ULONG mask, std::vector<std::u16string>& files, DWORD flags,
                               const std::u16string& caption) override {
    passes.push_back({mask, files, flags, caption});
    m_system.calls.push_back("pass");
    // Scripted results are used up from front to back. Without one, the pass reports 0x100000 and
    // 1024, which reads as 1.000000 MB/s: 0x100000 / 1024 / 1024 = 1.
    SpeedPassResult result = passResults.empty() ? SpeedPassResult{0x100000, 1024, false} : passResults.front();
    if (!passResults.empty()) passResults.erase(passResults.begin());
    return result;
  }
  // Nothing sleeps: the pause becomes an entry in calls, which shows both its length and its place
  // in the order.
  void Wait(DWORD milliseconds) override { m_system.calls.push_back("wait " + std::to_string(milliseconds)); }

  zv::DeviceConfigResult config;
  std::vector<PassCall> passes;
  std::vector<SpeedPassResult> passResults;

 private:
  RecordingCacheSystem& m_system;
};

// A cache file whose entries name the given sources; an id of 0 marks an entry disabled.
CacheFile CacheOf(std::vector<std::pair<std::uint64_t, std::u16string>> entries, std::uint32_t flags = 0) {
  CacheFile file;
  file.Header.Version = zv::CACHE_FILE_VERSION;
  file.Header.Flags = flags;
  // A starting count other than 0 lets a test tell an untouched file, still at 3, from a rewritten
  // one.
  file.Header.WriteCount = 3;
  file.Header.EntryCount = static_cast<std::uint32_t>(entries.size());
  for (const auto& [id, name] : entries) {
    file.EntryTable.push_back({id, id == 0 ? 0u : 132000000000000000ull, 4096, 1});
    file.NameTable.push_back(name);
  }
  return file;
}

std::u16string DevicePath(int n) { return u"\\Device\\HarddiskVolume" + zv::Utf8ToUtf16(std::to_string(n)); }
// Puts the cache path without its drive letter behind the device name: 2 gives
// \\?\GLOBALROOT\Device\HarddiskVolume2\ZenvaroCache\00000000.000.
std::u16string CacheFileOf(int n) { return u"\\\\?\\GLOBALROOT" + DevicePath(n) + u"\\ZenvaroCache\\00000000.000"; }

// Public: the tables' arrangements are lambdas that take the fixture.
class MainCacheCommandsTest : public ::testing::Test {
 public:
  MainCacheCommandsTest() {
    DioVolumeList list{};
    PutSlot(list, {0, DevicePath(1), u'C', u"System", 0x100});
    PutSlot(list, {1, DevicePath(2), u'E', u"Stick", 0x201});
    PutSlot(list, {2, DevicePath(3), u'F', u"Card", 0x302});
    PutSlot(list, {3, DevicePath(4), u'S', u"Source", 0x403});
    PutCachePath(list, kCachePath);
    system.volumes = list;
    // Looks at selectedSlot and system.volumes at the time of the call, so a test may change
    // either after the constructor has run. A negative number means that nothing is selected.
    links.selectedSlot = [this]() -> std::optional<zv::DioVolumeSlot> {
      if (selectedSlot < 0) return std::nullopt;
      return system.volumes ? std::optional(system.volumes->Slots[selectedSlot]) : std::nullopt;
    };
    links.driverLinked = [this] { return driverLinked; };
    links.cacheNowEvent = [this]() -> zv::HandleHolder& { return event; };
    links.stopStatusTimer = [this] { system.calls.push_back("stop timer"); };
    links.startStatusTimer = [this] { system.calls.push_back("start timer"); };
    links.startListFill = [this] { system.calls.push_back("fill list"); };
    links.fillListNow = [this] { system.calls.push_back("fill list now"); };
    links.setBuildButtonText = [this](const std::u16string& text) { buttonTexts.push_back(text); };
    links.setBuildProgress = [this](ULONG percent) { progress.push_back(percent); };
    links.messages = &messages;
    // Manual reset, not signalled at first. With auto reset the wait in EventSet would consume the
    // signal, and merely looking would take back a requested build.
    event.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  DioVolumeList& List() { return *system.volumes; }
  zv::MainCacheCommands Commands() { return zv::MainCacheCommands(links, system, windows); }
  bool EventSet() { return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0; }

  RecordingCacheSystem system;
  // Has to follow system, because members are built in the order of their declaration and this one
  // binds a reference to it.
  RecordingWindows windows{system};
  RecordingMessages messages;
  zv::MainCommandLinks links;
  zv::HandleHolder event;
  int selectedSlot = 1;
  bool driverLinked = true;
  std::vector<std::u16string> buttonTexts;
  std::vector<ULONG> progress;
};

TEST_F(MainCacheCommandsTest, RemoveDeletesTheSelectedCacheBetweenTheTimersAndRefillsTheList) {
  Commands().OnRemoveDevice();
  EXPECT_EQ(system.calls, (std::vector<std::string>{"stop timer", "delete " + zv::Utf16ToUtf8(CacheFileOf(2)),
                                                     "wait 500", "fill list", "start timer"}));
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MainCacheCommandsTest, CommandsOnAVolumeDoNothingWithoutASelectedVolumeTheDriverStillLists) {
  const std::vector<std::pair<const char*, std::function<void(MainCacheCommandsTest&)>>> cases = {
      {"nothing selected", [](MainCacheCommandsTest& t) { t.selectedSlot = -1; }},
      {"the driver cannot be asked",
       [](MainCacheCommandsTest& t) {
         // The list is copied into the link before the volumes are reset. The fixture's own link
         // would then return nothing, and the case would just repeat the first one.
         t.links.selectedSlot = [list = t.List()] { return std::optional(list.Slots[1]); };
         t.system.volumes.reset();
       }},
      {"the volume went away",
       [](MainCacheCommandsTest& t) {
         t.links.selectedSlot = [slot = t.List().Slots[1]] { return std::optional(slot); };
         // Clears the bit of slot 1, so the selection still names a slot that the driver's list no
         // longer marks as present.
         t.List().VolumeMask &= ~0b10u;
       }},
  };
  for (const auto& [name, arrange] : cases) {
    MainCacheCommandsTest& t = *this;
    t.system.calls.clear();
    t.system.viewed.clear();
    const auto savedVolumes = t.system.volumes;
    const auto savedSelection = t.links.selectedSlot;
    arrange(t);
    auto commands = t.Commands();
    commands.OnRemoveDevice();
    commands.OnShowCacheContent();
    EXPECT_FALSE(commands.OnDeviceContextMenu().show) << name;
    EXPECT_TRUE(t.system.calls.empty()) << name;
    EXPECT_TRUE(t.system.viewed.empty()) << name;
    t.system.volumes = savedVolumes;
    t.links.selectedSlot = savedSelection;
    t.selectedSlot = 1;
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MainCacheCommandsTest, BuildPressedTwiceRequestsABuildAndThenStopsIt) {
  auto commands = Commands();
  commands.OnBuildCacheNow(false);
  EXPECT_TRUE(EventSet());
  commands.OnBuildCacheNow(false);
  EXPECT_FALSE(EventSet());
  // The button names what the next press will do: stop after a request, build after a stop.
  EXPECT_EQ(buttonTexts, (std::vector<std::u16string>{u"&Stop build cache", u"&Build cache now"}));
  EXPECT_EQ(progress, std::vector<ULONG>{0}) << "the status line starts from 0 % on a request only";
  EXPECT_TRUE(system.calls.empty()) << "no forced rebuild without Alt";
}

TEST_F(MainCacheCommandsTest, BuildWithoutServiceOrDriverSaysSoAndRequestsNothing) {
  driverLinked = false;
  Commands().OnBuildCacheNow(false);
  EXPECT_FALSE(EventSet());
  // driverLinked is still false here, yet the second message is about the service: the missing
  // event is reported ahead of the missing driver.
  event.Close();
  Commands().OnBuildCacheNow(false);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[0].text, u"Driver is not loaded");
  EXPECT_EQ(messages.shown[1].text.substr(0, 37), u"Zenvaro cache service is not running.");
  for (const auto& shown : messages.shown) {
    EXPECT_EQ(shown.icon, zv::ui::MessageIcon::Error);
    EXPECT_EQ(shown.caption, zv::ui::kControlPanelCaption);
  }
  EXPECT_TRUE(buttonTexts.empty());
}

TEST_F(MainCacheCommandsTest, AltRebuildRewritesEnabledSoundCacheFilesOnly) {
  // Bits 0 to 3 give all four slots a cache file; bit 2 in DisabledMask takes out slot 2, whose
  // file is CacheFileOf(3).
  List().CacheFileMask = 0b1111;
  List().DisabledMask = 0b0100;
  system.files[CacheFileOf(1)] = CacheOf({{7, u"S:\\a.bin"}});
  system.files[CacheFileOf(2)] = CacheOf({{8, u"S:\\b.bin"}}, zv::CF_NOTVALID);  // a build broke off in it
  system.files[CacheFileOf(3)] = CacheOf({{9, u"S:\\c.bin"}});                   // disabled
  system.files[CacheFileOf(4)] = CacheOf({});
  system.files[CacheFileOf(4)].Header.Version = zv::CACHE_FILE_VERSION_OLD;      // read as its header alone

  Commands().OnBuildCacheNow(true);

  // The fake adds 1 on each directory write, so 0x10000 means that the command handed over a count
  // of 0xFFFF.
  EXPECT_EQ(system.files[CacheFileOf(1)].Header.WriteCount, 0x10000u);
  // Writing this file would have cleared CF_NOTVALID and made a half-built cache look finished, so
  // its count has to stay at 3.
  EXPECT_EQ(system.files[CacheFileOf(2)].Header.WriteCount, 3u);
  EXPECT_TRUE(system.files[CacheFileOf(2)].Header.Flags & zv::CF_NOTVALID) << "it must stay not valid";
  EXPECT_EQ(system.files[CacheFileOf(3)].Header.WriteCount, 3u);
  EXPECT_EQ(system.files[CacheFileOf(4)].Header.WriteCount, 3u);
  // The disabled file is not even opened. The other two skipped files are, since their flags and
  // version become known only by reading the header.
  EXPECT_EQ(system.opened, (std::vector<std::u16string>{CacheFileOf(1), CacheFileOf(2), CacheFileOf(4)}));
  EXPECT_TRUE(system.openWritable);
  // As many closes as opens: files that were opened and then skipped are closed too.
  EXPECT_EQ(system.closed, 3);
  EXPECT_EQ(system.calls, (std::vector<std::string>{"stop caching", "resume caching"}));
  EXPECT_TRUE(EventSet());
}

TEST_F(MainCacheCommandsTest, CacheFilePathsFromTheDriverAreOpenedOnlyInTheirOneForm) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      // device name, cache path
      {DevicePath(2), u"C:\\..\\etc\\shadow"},
      {DevicePath(2), u"C:\\ZenvaroCache\\.\\x"},
      {DevicePath(2), u"C:\\\\ZenvaroCache\\x"},
      {DevicePath(2), u"C:relative"},
      {DevicePath(2), u"C:\\ZenvaroCache/../../x"},
      {u"\\Device\\..\\..\\tmp", kCachePath},
      {u"/tmp/file", kCachePath},
      {u"\\Device\\", kCachePath},
  };
  // The fixture's own slot passes first, which shows that the refusals below come from the altered
  // device name or cache path.
  EXPECT_EQ(zv::CheckedSlotCacheFilePath(List(), 1), CacheFileOf(2));
  for (const auto& [device, cachePath] : cases) {
    DioVolumeList list{};
    PutSlot(list, {1, device, u'E', u"", 1});
    PutCachePath(list, cachePath);
    EXPECT_FALSE(zv::CheckedSlotCacheFilePath(list, 1)) << zv::Utf16ToUtf8(device + u" " + cachePath);
    // With this bit set, both commands would go for the slot's cache file if its path were
    // accepted.
    list.CacheFileMask = 0b10;
    system.volumes = list;
    Commands().OnBuildCacheNow(true);
    Commands().OnCheckSpeed(false);
    // A signalled event would make the next round's press a stop instead of a build request.
    ResetEvent(event.Get());
  }
  EXPECT_TRUE(system.opened.empty());
}

TEST_F(MainCacheCommandsTest, CheckSpeedReadsEachCachedSourceOncePerPassWithCachingOffForTheDirectOne) {
  List().CacheFileMask = 0b0111;
  List().DisabledMask = 0b0100;
  system.files[CacheFileOf(1)] = CacheOf({{7, u"S:\\a.bin"}, {0, u"Deleted Entry"}, {8, u"S:\\dir\\b.bin"}});
  // Of these six names only b.bin and c.bin are plain drive paths on a listed volume; the list has
  // C, E, F and S. b.bin was already taken from the first cache, so c.bin alone is added.
  system.files[CacheFileOf(2)] = CacheOf({{8, u"S:\\dir\\b.bin"},  // also in the first cache
                                          {9, u"S:\\..\\..\\etc\\shadow"},
                                          {10, u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\x"},
                                          {11, u"Q:\\not\\a\\listed\\volume"},
                                          {12, u"relative\\name"},
                                          {13, u"s:\\c.bin"}});
  system.files[CacheFileOf(3)] = CacheOf({{14, u"S:\\disabled.bin"}});
  // Worked out, the direct pass gives 0x200000 / 2048 / 1024 = 1 and the cached one 0x1000000 /
  // 2048 / 1024 = 8, so the ratio is 8.
  windows.passResults = {{0x200000, 2048, false}, {0x1000000, 2048, false}};

  Commands().OnCheckSpeed(false);

  const std::vector<std::u16string> expected = {u"S:\\a.bin", u"S:\\dir\\b.bin", u"s:\\c.bin"};
  ASSERT_EQ(windows.passes.size(), 2u);
  EXPECT_EQ(windows.passes[0].mask, 0u);
  EXPECT_EQ(windows.passes[0].caption, u"Direct access speed...");
  // The cached pass gets the caches that are enabled: 0b0111 without 0b0100 leaves 0b0011. The
  // direct pass above gets 0.
  EXPECT_EQ(windows.passes[1].mask, 0b0011u);
  EXPECT_EQ(windows.passes[1].caption, u"Cache enabled access speed...");
  for (const PassCall& pass : windows.passes) {
    EXPECT_EQ(pass.files, expected);
    EXPECT_EQ(pass.flags, static_cast<DWORD>(FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS));
  }
  EXPECT_FALSE(system.openWritable);
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{"stop caching", "pass", "resume caching", "wait 1000", "pass"}));
  const std::u16string result =
      u"Direct access speed: 1.000000 MB/s\n\nCache enabled access speed: 8.000000 MB/s\n\nRatio: 8.000000";
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, result);
  EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Information);
  // The measure entry is the very text of the message, with the time before it and three line
  // breaks after it.
  EXPECT_EQ(system.measures,
            std::vector<std::u16string>{u"Friday, December 18, 2026 01:48:27\n\n" + result + u"\n\n\n"});
}

TEST_F(MainCacheCommandsTest, CheckSpeedWithoutFilesToReadMeasuresNothing) {
  const std::vector<std::pair<const char*, std::function<void(MainCacheCommandsTest&)>>> cases = {
      {"the driver cannot be asked", [](MainCacheCommandsTest& t) { t.system.volumes.reset(); }},
      {"no cache file", [](MainCacheCommandsTest& t) { t.List().CacheFileMask = 0; }},
      {"every cache disabled",
       [](MainCacheCommandsTest& t) {
         // The file exists and holds a good source, so the disabled bit is the sole reason for
         // reading nothing.
         t.List().CacheFileMask = t.List().DisabledMask = 0b10;
         t.system.files[CacheFileOf(2)] = CacheOf({{7, u"S:\\a.bin"}});
       }},
      {"only disabled entries",
       [](MainCacheCommandsTest& t) {
         t.List().CacheFileMask = 0b10;
         t.system.files[CacheFileOf(2)] = CacheOf({{0, u"S:\\a.bin"}});
       }},
      {"a cache file does not open",
       [](MainCacheCommandsTest& t) {
         // Slot 2 has its bit set but no file. One failed open ends the check, although the file
         // of slot 1 offers a source.
         t.List().CacheFileMask = 0b110;
         t.system.files[CacheFileOf(2)] = CacheOf({{7, u"S:\\a.bin"}});
       }},
  };
  const auto saved = system.volumes;
  for (const auto& [name, arrange] : cases) {
    system.volumes = saved;
    system.files.clear();
    arrange(*this);
    Commands().OnCheckSpeed(false);
    EXPECT_TRUE(windows.passes.empty()) << name;
    EXPECT_TRUE(messages.shown.empty()) << name;
    EXPECT_TRUE(system.measures.empty()) << name;
    // The sources are gathered before caching is stopped, so a check that ends early has nothing
    // to resume.
    EXPECT_TRUE(system.calls.empty()) << name << ": caching was never stopped";
  }
}

TEST_F(MainCacheCommandsTest, CachingIsOnAgainAfterTheDirectPassHoweverItEnded) {
  List().CacheFileMask = 0b10;
  system.files[CacheFileOf(2)] = CacheOf({{7, u"S:\\a.bin"}});

  windows.passResults = {{0x1000, 10, true}};
  Commands().OnCheckSpeed(false);
  // Caching is resumed and the pause still takes place after a cancelled pass; what falls away is
  // the second pass and the result message.
  EXPECT_EQ(system.calls, (std::vector<std::string>{"stop caching", "pass", "resume caching", "wait 1000"}));
  EXPECT_EQ(windows.passes.size(), 1u) << "a cancelled direct pass ends the check";

  system.calls.clear();
  // Not derived from std::exception, so a handler for that type would not see it. Caching has to
  // be resumed by stack unwinding or by a handler that takes everything.
  struct Aborted {};
  class AbortingWindows : public RecordingWindows {
   public:
    using RecordingWindows::RecordingWindows;
    // Throws before recording anything, which is why the expected calls below contain no pass.
    SpeedPassResult RunSpeedPass(ULONG, std::vector<std::u16string>&, DWORD, const std::u16string&) override {
      throw Aborted{};
    }
  } aborting(system);
  zv::MainCacheCommands commands(links, system, aborting);
  EXPECT_THROW(commands.OnCheckSpeed(false), Aborted);
  EXPECT_EQ(system.calls, (std::vector<std::string>{"stop caching", "resume caching"}));
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MainCacheCommandsTest, CtrlSkipsTheDirectPassAndTheResultSaysWhatCouldNotBeMeasured) {
  List().CacheFileMask = 0b10;
  system.files[CacheFileOf(2)] = CacheOf({{7, u"S:\\a.bin"}});
  Commands().OnCheckSpeed(true);
  // No stop, resume or pause: with the direct pass skipped, the driver is not signalled at all.
  EXPECT_EQ(system.calls, std::vector<std::string>{"pass"});
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text,
            u"Direct access speed: n/a MB/s\n\nCache enabled access speed: 1.000000 MB/s\n\nRatio: n/a");
}

TEST(SpeedComparison, DivisionsWithoutADivisorReadNa) {
  struct Case {
    SpeedPassResult direct, cached;
    const char16_t* text;
  };
  // A second value of 0 makes that speed n/a. The ratio needs both speeds and a direct speed above
  // 0, while a cached speed of 0 is still a valid number: 0 / 0.5 = 0.
  const Case cases[] = {
      {{0, 0, false}, {0, 0, false},
       u"Direct access speed: n/a MB/s\n\nCache enabled access speed: n/a MB/s\n\nRatio: n/a"},
      {{0, 1024, false}, {0x100000, 1024, false},
       u"Direct access speed: 0.000000 MB/s\n\nCache enabled access speed: 1.000000 MB/s\n\nRatio: n/a"},
      {{0x100000, 1024, false}, {0, 0, false},
       u"Direct access speed: 1.000000 MB/s\n\nCache enabled access speed: n/a MB/s\n\nRatio: n/a"},
      {{0x80000, 1024, false}, {0, 1024, false},
       u"Direct access speed: 0.500000 MB/s\n\nCache enabled access speed: 0.000000 MB/s\n\nRatio: 0.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::FormatSpeedComparison(c.direct, c.cached), c.text);
}

TEST_F(MainCacheCommandsTest, ContextMenuOffersWhatAppliesToTheDevice) {
  struct Case {
    const char* name;
    ULONG removable, managedMemory, unmanagedMemory, disabled;
    zv::DeviceMenuState state;
  };
  // Enable and disable are opposites that follow DisabledMask. Eject follows RemovableMask alone:
  // the memory masks change nothing, and a disabled removable device can still be ejected.
  const Case cases[] = {
      {"fixed disk", 0, 0, 0, 0, {true, false, false, true}},
      {"system memory", 0, 0b10, 0, 0, {true, false, false, true}},
      {"unmanaged memory", 0, 0, 0b10, 0, {true, false, false, true}},
      {"removable", 0b10, 0, 0, 0, {true, true, false, true}},
      {"disabled removable", 0b10, 0, 0, 0b10, {true, true, true, false}},
      {"disabled fixed disk", 0, 0, 0, 0b10, {true, false, true, false}},
  };
  for (const Case& c : cases) {
    List().RemovableMask = c.removable;
    List().ManagedMemoryMask = c.managedMemory;
    List().UnmanagedMemoryMask = c.unmanagedMemory;
    List().DisabledMask = c.disabled;
    const zv::DeviceMenuState state = Commands().OnDeviceContextMenu();
    EXPECT_EQ(state.show, c.state.show) << c.name;
    EXPECT_EQ(state.ejectEnabled, c.state.ejectEnabled) << c.name;
    EXPECT_EQ(state.enableEnabled, c.state.enableEnabled) << c.name;
    EXPECT_EQ(state.disableEnabled, c.state.disableEnabled) << c.name;
  }
}

TEST_F(MainCacheCommandsTest, ToggleEjectAndViewerActOnTheSelectedVolume) {
  auto commands = Commands();
  commands.OnToggleVolume();
  commands.OnEjectDevice();
  commands.OnShowCacheContent();
  // Each command names the volume in its own way: toggle by the volume id, eject by the device
  // name, the viewer by the path of the cache file.
  EXPECT_EQ(system.toggled, std::vector<ULONGLONG>{0x201});
  EXPECT_EQ(system.ejected, std::vector<std::u16string>{DevicePath(2)});
  EXPECT_EQ(system.viewed, std::vector<std::u16string>{CacheFileOf(2)});
  EXPECT_TRUE(messages.shown.empty());
}

// The device stays: the user reads why, and no other cause.
TEST_F(MainCacheCommandsTest, AnEjectThatFailsSaysWhy) {
  const struct {
    zv::EjectOutcome outcome;
    std::u16string cause;
  } cases[] = {
      {zv::EjectOutcome::NoVolumeMap, u"volume map"},
      {zv::EjectOutcome::DeviceNotFound, u"no present disk"},
      {zv::EjectOutcome::NeedsRoot, u"takes root"},
      {zv::EjectOutcome::StillInUse, u"a program still uses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zv::Utf16ToUtf8(c.cause));
    system.ejectOutcome = c.outcome;
    messages.shown.clear();
    Commands().OnEjectDevice();
    ASSERT_EQ(messages.shown.size(), 1u);
    const std::u16string& text = messages.shown[0].text;
    EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Error);
    EXPECT_EQ(text.rfind(u"The device was not ejected", 0), 0u) << zv::Utf16ToUtf8(text);
    // The text is searched for all four causes and may contain just the one that belongs to the
    // outcome, so two outcomes sharing a message would fail here.
    for (const auto& other : cases) {
      EXPECT_EQ(text.find(other.cause) != std::u16string::npos, other.outcome == c.outcome)
          << zv::Utf16ToUtf8(other.cause) << " in: " << zv::Utf16ToUtf8(text);
    }
  }
}

TEST_F(MainCacheCommandsTest, StopAndRestartSayWhenTheDriverCannotBeReached) {
  auto commands = Commands();
  commands.OnStopCaching();
  commands.OnRestartCaching();
  EXPECT_TRUE(messages.shown.empty());
  system.driverAnswers = false;
  commands.OnStopCaching();
  commands.OnRestartCaching();
  // The driver is signalled by all four commands, also when it does not answer; the failed ones
  // then add one message each.
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{"stop caching", "resume caching", "stop caching", "resume caching"}));
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[0].text,
            u"Failed to connect to the driver.\n\nPlease check that the Zenvaro driver is installed.");
  EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Error);
}

TEST_F(MainCacheCommandsTest, AddDeviceAllocatesAndOffersTheBuild) {
  struct Case {
    bool ok, askToBuild;
    zv::ui::MessageAnswer answer;
    std::vector<std::string> calls;
    bool buildRequested;
  };
  // Each step depends on the one before: not ok means no allocation, no question means no list
  // fill, and only a Yes signals the event. After a No the list is still filled.
  const Case cases[] = {
      {false, false, zv::ui::MessageAnswer::Yes, {}, false},
      {true, false, zv::ui::MessageAnswer::Yes, {"allocate"}, false},
      {true, true, zv::ui::MessageAnswer::No, {"allocate", "fill list now"}, false},
      {true, true, zv::ui::MessageAnswer::Yes, {"allocate", "fill list now"}, true},
  };
  for (const Case& c : cases) {
    system.calls.clear();
    messages.shown.clear();
    // The event stays signalled after a Yes until it is reset; a leftover would pass for a new
    // request or turn the next one into a stop.
    ResetEvent(event.Get());
    windows.config = {c.ok, c.askToBuild, {}, {}};
    messages.yesNoAnswer = c.answer;
    Commands().OnAddDevice();
    EXPECT_EQ(system.calls, c.calls);
    EXPECT_EQ(EventSet(), c.buildRequested);
    EXPECT_EQ(messages.shown.size(), c.askToBuild ? 1u : 0u);
  }
}

TEST(LocalPaths, OnlyDrivePathsOnListedVolumesAreAccepted) {
  DioVolumeList list{};
  PutSlot(list, {3, u"\\Device\\HarddiskVolume4", u'S', u"", 1});
  const std::pair<std::u16string, bool> cases[] = {
      {u"S:\\a.bin", true},
      {u"s:\\dir\\b c.bin", true},
      {u"S:\\", false},
      {u"S:a.bin", false},
      {u"T:\\a.bin", false},
      {u"S:\\..\\x", false},
      {u"S:\\dir\\..\\..\\x", false},
      {u"S:\\dir\\\\x", false},
      {u"S:\\dir/../x", false},
      {u"S:\\a\nb", false},
      {u"\\\\server\\share\\x", false},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume4\\x", false},
      {u"/etc/shadow", false},
      {std::u16string(u"S:\\a\0b", 6), false},
  };
  for (const auto& [path, accepted] : cases)
    EXPECT_EQ(zv::IsDrivePathOnListedVolume(path, list), accepted) << zv::Utf16ToUtf8(path);
}

}  // namespace
}  // namespace zvtest
