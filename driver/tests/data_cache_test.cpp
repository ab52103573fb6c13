// The cache manager: the cache path from the numbering settings, loading, releasing and refreshing up to four
// caches on its worker thread, the one memory cache across releases, keys that name one load each, the read
// statistics, the ten-minute rule and the bounded waits of its posters.
#include "driver/data_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "driver/cache_manager_handlers.h"
#include "driver/control_codes.h"
#include "driver/driver_parameters.h"
#include "driver/scramble_table.h"
#include "driver/tests/control_test_support.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/fake_cache_peers.h"
#include "driver/time_base.h"
#include "platform/nt/boot_disk.h"
#include "platform/nt/clock.h"
#include "platform/nt/dispatcher.h"
#include "platform/nt/irql.h"
#include "platform/nt/registry.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/unicode_string.h"

namespace zv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kPatience = std::chrono::seconds(60);  // only a broken manager ever waits this long
// More volumes than the CACHE_SLOTS slots, so a test can mount one for which no slot is left.
constexpr int kVolumes = 6;
const std::u16string kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar";

// The sum splits at the thousands. 1234000 + 567 = 1234567 gives 1234 and 567; the first part is
// filled with zeros on its right to eight digits, the second to three, hence 12340000.567. A sum
// of 5 gives 0 and 5, hence 00000000.500, not .005.
TEST(CachePath, TheNameIsTheSumInTwoDecimalPartsPaddedWithTrailingZeros) {
  struct Case {
    ULONG Index;
    ULONG Suffix;
    std::u16string_view Path;
  };
  // The last row adds to 8589934590, split into 8589934 and 590. A 32-bit sum would be 4294967294
  // and give 42949670.294 instead.
  const Case cases[] = {
      {0, 0, u"\\ZENVARO\\00000000.000"},
      {0, 5, u"\\ZENVARO\\00000000.500"},
      {1234000, 567, u"\\ZENVARO\\12340000.567"},
      {1000, 0, u"\\ZENVARO\\10000000.000"},
      {0xFFFFFFFF, 0xFFFFFFFF, u"\\ZENVARO\\85899340.590"},  // the sum does not wrap at 32 bits
  };
  for (const Case& c : cases) {
    const CachePathText path = FormatCachePath(c.Index, c.Suffix);
    EXPECT_EQ(path.View(), c.Path) << c.Index << "+" << c.Suffix;
    // The view carries a length, so the terminator has to be checked on the array itself.
    EXPECT_EQ(path.Text[CACHE_PATH_LENGTH], u'\0');
  }
}

// The control device's handlers: the cache manager's share is the one under test, the rest answer nothing.
class Handlers : public CacheManagerHandlers {
 public:
  using CacheManagerHandlers::CacheManagerHandlers;
  void TraceText(ULONG, std::string_view, std::u16string_view) override {}
  LONGLONG Uptime() override { return TimeBaseNow(); }
  NTSTATUS CollectJournal(DioJornal&) override { return STATUS_SUCCESS; }
  void SetTraceLevel(ULONG) override {}
  void SetKeepTimeout(ULONG) override {}
  void ToggleVolume(VolumeId) override {}
  void FillVolumeList(DioVolumeList&) override {}
  NTSTATUS GetVolumeInformation(VolumeId, DioVolumeInfo&) override { return STATUS_NOT_FOUND; }
  void SetFillLevel(VolumeId, ULONG) override {}
  MeasureReply MeasureCommand(VolumeId, ULONG, ULONG) override { return {}; }
  bool NativeToDosPath(std::u16string_view, WCHAR (&)[DIO_PATH_CHARS]) override { return false; }
  bool QueryUnmanagedMemory(DioUnmanagedMemory&) override { return false; }
  ProcessImageResult QueryProcessImage(ULONG, WCHAR (&)[DIO_PATH_CHARS], NTSTATUS&) override {
    return ProcessImageResult::NoProcess;
  }
  void PreloadFile(std::u16string_view, const CallerIdentity&) override {}
};

// Each test gets a running manager over four fake slots that log their calls into one shared
// world. Posts are only queued for the worker thread, so a test calls Settle before it looks at
// slots, events or counters. Time comes from a fake clock that stands still unless a test advances
// it.
class DataCache : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    TimeBaseInitialize();
    // The settings key and the service key must both be in place before InitCache, which reads the
    // numbering from there.
    ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, kService + u"\\Parameters"), STATUS_SUCCESS);
    SetDriverServiceKey(kService);
    driver = zvnt::CreateDriverObject(u"\\Driver\\CacheTest");
    for (int i = 0; i < kVolumes; ++i) {
      // The device extension holds just the volume's index; Loaded reads it back to tell which
      // volume sits in a slot.
      ASSERT_EQ(IoCreateDevice(driver, sizeof(int), nullptr, FILE_DEVICE_DISK, 0, FALSE, &v[i]), STATUS_SUCCESS);
      *static_cast<int*>(v[i]->DeviceExtension) = i;
      volumes.all.push_back(v[i]);
    }
    cache = std::make_unique<CDataCache>(slotList, peers);
    ASSERT_TRUE(cache->InitCache());
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave the worker held inside a release. It is
    // let go first so that the manager can finish with its worker.
    for (FakeSlot& slot : slots) slot.LetReleaseGo();
    // The manager goes before the devices, because its slots may still refer to them.
    cache.reset();
    for (PDEVICE_OBJECT device : v) {
      // SetUp may have stopped before it created every device, so null entries are skipped.
      if (device != nullptr) IoDeleteDevice(device);
    }
    if (driver != nullptr) ObDereferenceObject(driver);
    ResetScrambleTable();
    DriverFixture::TearDown();
  }

  // The assertion here leaves only this helper, not the calling test; a failed write is recorded
  // and the test goes on.
  void SetDword(const char16_t* name, ULONG value) {
    zvnt::RegistryValue data{REG_DWORD, std::vector<UCHAR>(4)};
    std::memcpy(data.Data.data(), &value, 4);
    ASSERT_EQ(store.SetValue(kService + u"\\Parameters", name, data), STATUS_SUCCESS);
  }
  ULONG Setting(const char16_t* name) {
    // The marker shows up in the comparison if the read does not fill in a value, where a zero
    // could pass for a stored setting.
    ULONG value = 0xDEADBEEF;
    ReadParameterDword(name, value);
    return value;
  }
  // Every posted message has been handled.
  void Settle() { cache->PostBarrier(); }
  // A volume without an entry has no cache file, and its load fails.
  void Give(int volume, CacheKind kind) { world.files[v[volume]] = kind; }
  // The loaded slots' volumes, by slot; -1 for a slot without a loaded cache.
  std::vector<int> Loaded() {
    std::vector<int> result;
    for (FakeSlot& slot : slots) {
      result.push_back(slot.IsLoaded() ? *static_cast<int*>(slot.Volume()->DeviceExtension) : -1);
    }
    return result;
  }
  int EventCount(const std::string& event) {
    // Works on a copy of the log and compares whole strings, so "release 0 keep" and "release 0
    // delete" are counted apart.
    const std::vector<std::string> all = world.Events();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }
  // Runs `post` on a thread of its own; the future is ready once it returned.
  std::future<void> OnThread(std::function<void()> post) {
    // The future of std::async waits for its thread when it is destroyed, so callers keep it in a
    // variable; dropping it would make the call synchronous.
    return std::async(std::launch::async, [post] {
      PsGetCurrentThread();
      post();
    });
  }
  static bool Eventually(const std::function<bool()>& condition) {
    // Measured on the real clock, since the fake one stands still while a test polls.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // A wait's timeout starts when the wait does. Tests therefore call this before advancing the
  // fake clock, and also to fix the order in which threads have posted.
  static bool WaitForTimedWaiters(ULONG count) {
    return Eventually([count] { return zvnt::TimedWaiterCount() >= count; });
  }

  zvnt::FakeClock clock;
  zvnt::ScopedClock useClock{clock};
  // Members are built in this order and destroyed in reverse: the clock and the store precede the
  // scopes that install them, the world precedes the slots, and the peers precede the manager that
  // uses them.
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  FakeCacheWorld world;
  FakeSlot slots[CACHE_SLOTS] = {FakeSlot{world}, FakeSlot{world}, FakeSlot{world}, FakeSlot{world}};
  // Position in this list is the slot number that Loaded reports.
  CacheSlotCalls* const slotList[CACHE_SLOTS] = {&slots[0], &slots[1], &slots[2], &slots[3]};
  FakeVolumes volumes;
  FakeJournal journal;
  BusyAccount busy;
  CacheManagerPeers peers{volumes, world, journal, busy};
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT v[kVolumes] = {};
  std::unique_ptr<CDataCache> cache;
};

// The numbering has two stored parts: a suffix from the boot disk's figures and an index from the
// first nonzero serial number. Once the index is set, later calls change neither the path nor the
// registry.
TEST_F(DataCache, SettingsNameTheCacheFileAndTheFirstSerialNumberNumbersItForGood) {
  EXPECT_EQ(cache->CachePath().View(), u"\\ZENVARO\\00000000.000");
  EXPECT_EQ(cache->CacheFileName(), u"\\zenvaro.dat");
  EXPECT_TRUE(HasScrambleTable());

  {
    // The two byte figures add up to 101 MiB and 4096 bytes; the suffix is 101, so the odd bytes
    // are dropped.
    zvnt::ScopedBootDiskInformation boot(STATUS_SUCCESS, 100 * 1048576LL, 1048576LL + 4096);
    cache->SetCacheFileIndex(0);  // a volume without a serial number numbers nothing
    EXPECT_EQ(cache->CachePath().View(), u"\\ZENVARO\\00000000.101");
    EXPECT_EQ(Setting(u"CacheFileSuffix"), 101u);
    EXPECT_EQ(Setting(u"CacheFileIndex"), 0u);
    cache->SetCacheFileIndex(0x12345678);
    // The sum 305419997 splits into 305419 and 997.
    EXPECT_EQ(cache->CachePath().View(), u"\\ZENVARO\\30541900.997");  // 305419896 + 101
    EXPECT_EQ(Setting(u"CacheFileIndex"), 0x12345678u);
  }
  zvnt::ScopedBootDiskInformation other(STATUS_SUCCESS, 0, 0);
  // Neither the new serial number nor the different disk figures may renumber the files, or the
  // caches already on disk would no longer be found under the path.
  cache->SetCacheFileIndex(7);
  EXPECT_EQ(cache->CachePath().View(), u"\\ZENVARO\\30541900.997");
  EXPECT_EQ(Setting(u"CacheFileIndex"), 0x12345678u);

  // The next start reads the numbering and the older installation's file name back.
  SetDword(u"CacheFileIndex", 1234000);
  zvnt::RegistryValue name{REG_SZ, {}};
  // REG_SZ data is UTF-16 with the low byte first; these characters are all ASCII, so every high
  // byte is zero. The line after adds the two-byte terminator.
  for (char16_t c : std::u16string_view(u"\\old\\cache.dat")) name.Data.insert(name.Data.end(), {UCHAR(c), 0});
  name.Data.insert(name.Data.end(), {0, 0});
  ASSERT_EQ(store.SetValue(kService + u"\\Parameters", u"CacheFileName", name), STATUS_SUCCESS);
  // A second manager over the same slots stands for the next start; the fixture's own has nothing
  // loaded or queued, so the two do not meet.
  CDataCache next(slotList, peers);
  ASSERT_TRUE(next.InitCache());
  EXPECT_EQ(next.CachePath().View(), u"\\ZENVARO\\12340000.101");  // 1234000 + 101
  EXPECT_EQ(next.CacheFileName(), u"\\old\\cache.dat");
}

// When the disk query fails, the stored suffix stays and the serial number still becomes the
// index: 2000 + 5 splits into 2 and 5, hence 20000000.500.
TEST_F(DataCache, WithoutBootDiskInformationOnlyTheIndexIsTaken) {
  SetDword(u"CacheFileSuffix", 5);
  CDataCache next(slotList, peers);
  ASSERT_TRUE(next.InitCache());
  zvnt::ScopedBootDiskInformation none(STATUS_UNSUCCESSFUL, 0, 0);
  next.SetCacheFileIndex(2000);
  EXPECT_EQ(next.CachePath().View(), u"\\ZENVARO\\20000000.500");
  EXPECT_EQ(Setting(u"CacheFileSuffix"), 5u);
}

// A value of the wrong type is reported once per InitCache and then kept as it is, type and bytes,
// even when SetCacheFileIndex has a new number to store.
TEST_F(DataCache, ANumberingSettingOfAnotherTypeIsReportedAndNeverOverwritten) {
  const struct {
    const char16_t* name;
    zvnt::RegistryValue stored;
  } cases[] = {
      {u"CacheFileIndex", {REG_SZ, {'1', 0, '2', 0, 0, 0}}},
      {u"CacheFileIndex", {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {u"CacheFileSuffix", {REG_BINARY, {9, 9}}},
  };
  for (const auto& c : cases) {
    const std::string name = zvnt::ToUtf8(c.name);
    SCOPED_TRACE(name + " of type " + std::to_string(c.stored.Type));
    ASSERT_EQ(store.SetValue(kService + u"\\Parameters", c.name, c.stored), STATUS_SUCCESS);
    const std::string report = "CDataCache:InitCache: " + name + " is not a DWORD; the cache files keep their numbering\n";
    // The debug output keeps the reports of earlier rows, so only the increase counts.
    const int reported = Count(report);
    CDataCache next(slotList, peers);
    ASSERT_TRUE(next.InitCache());
    EXPECT_EQ(Count(report), reported + 1);
    // The query succeeds with 100 MiB and the serial number is nonzero, so both settings have a
    // new value waiting; only the stored type holds the write back.
    zvnt::ScopedBootDiskInformation boot(STATUS_SUCCESS, 100 * 1048576LL, 0);
    next.SetCacheFileIndex(0x12345678);
    zvnt::RegistryValue after;
    ASSERT_EQ(store.QueryValue(kService + u"\\Parameters", c.name, &after), STATUS_SUCCESS);
    EXPECT_EQ(after.Type, c.stored.Type);
    EXPECT_EQ(after.Data, c.stored.Data);
    // Puts a proper DWORD back, so that the next row has one odd setting and not two.
    SetDword(c.name, 0);
  }
}

// Slots are taken in the order of the posts. The fifth mount ends without a load event or a
// journal check, and a mount of a loaded volume is only reported.
TEST_F(DataCache, FourCachesLoadAFifthFindsNoSlotAndASecondMountChangesNothing) {
  for (int i = 0; i < 5; ++i) Give(i, CacheKind::Device);
  for (int i = 0; i < 5; ++i) cache->PostMount(v[i], MountMode::Mount);
  Settle();
  EXPECT_THAT(Loaded(), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(EventCount("load 4"), 0);
  EXPECT_EQ(journal.verifies.load(), 4);  // a mount asks the journal to check its files
  // One entry means one load; the path and the file name are joined by a bar.
  EXPECT_EQ(slots[0].paths, std::vector<std::u16string>{u"\\ZENVARO\\00000000.000|\\zenvaro.dat"});
  for (FakeSlot& slot : slots) EXPECT_EQ(slot.References(), 1);  // the slot's own; the loader let go

  cache->PostMount(v[2], MountMode::Lookup);
  Settle();
  EXPECT_EQ(Count("CDataCache:ProcessMessage: Already mounted volume\n"), 1);
  EXPECT_EQ(EventCount("load 2"), 1);
  EXPECT_THAT(Loaded(), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(journal.verifies.load(), 4);  // the lookup mode leaves the check to its caller
}

// A locked volume, a pending release and a shutdown each stop the load. Missing media stops only
// the Lookup and Remount modes; a plain Mount goes ahead without asking.
TEST_F(DataCache, MountsThatMustNotLoadLeaveEverySlotFree) {
  struct Case {
    const char* What;
    MountMode Mode;
    bool Locked;
    bool NoMedia;
    bool Releasing;
    bool ShuttingDown;
    bool Loads;
  };
  const Case cases[] = {
      {"plain mount", MountMode::Mount, false, false, false, false, true},
      {"locked volume", MountMode::Lookup, true, false, false, false, false},
      {"no media after an unlock", MountMode::Remount, false, true, false, false, false},
      {"no media on lookup", MountMode::Lookup, false, true, false, false, false},
      {"no media on a mount is not asked", MountMode::Mount, false, true, false, false, true},
      {"a release is pending", MountMode::Lookup, false, false, true, false, false},
      {"shutting down", MountMode::Mount, false, false, false, true, false},
  };
  Give(0, CacheKind::Device);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    volumes.locked.clear();
    volumes.withoutMedia.clear();
    if (c.Locked) volumes.locked.insert(v[0]);
    if (c.NoMedia) volumes.withoutMedia.insert(v[0]);
    // Raises the count that an unmount holds from its post until the worker has handled it, which
    // is what a mount sees as a pending release.
    if (c.Releasing) volumes.RaiseReleaseCount(v[0]);
    // A new manager for each row, so that the shutdown state of one row cannot reach another.
    CDataCache manager(slotList, peers);
    ASSERT_TRUE(manager.InitCache());
    if (c.ShuttingDown) manager.SetShuttingDown();
    manager.PostMount(v[0], c.Mode);
    manager.PostBarrier();
    EXPECT_EQ(slots[0].IsLoaded(), c.Loads);
    if (c.Releasing) volumes.LowerReleaseCount(v[0]);
    // Frees the shared slot for the next row. The barrier has returned and nothing else is posted,
    // so the worker is not using the slot.
    if (slots[0].IsLoaded()) slots[0].Release(true);
  }
}

// The worker takes a slot before it knows whether the load will succeed. After the failure the
// slot is released with its memory, which lets volume 1 load into slot 0, and no journal check is
// asked for.
TEST_F(DataCache, AFailedLoadFreesItsSlotWithItsMemoryCache) {
  Give(1, CacheKind::Device);
  cache->PostMount(v[0], MountMode::Mount);  // no cache file
  cache->PostMount(v[1], MountMode::Mount);
  Settle();
  EXPECT_THAT(world.Events(), ElementsAre("load 0", "release 0 delete", "load 1"));
  EXPECT_THAT(Loaded(), ElementsAre(1, -1, -1, -1));
  EXPECT_EQ(journal.verifies.load(), 1);
}

// Keys belong to loads, not to files or slots. Entries that still carry an old key must find
// nothing after a reload, even though the same volume is back in the same slot.
TEST_F(DataCache, EveryLoadHasAKeyOfItsOwnSoAReloadedFileIsAnotherCache) {
  Give(0, CacheKind::Device);
  Give(1, CacheKind::Device);
  cache->PostMount(v[0], MountMode::Mount);
  cache->PostMount(v[1], MountMode::Mount);
  Settle();
  const ULONGLONG first = slots[0].CacheKey();
  EXPECT_GE(first, FIRST_CACHE_KEY);
  EXPECT_NE(slots[1].CacheKey(), first);

  // A successful lookup returns the slot with a reference added, which the caller has to drop; the
  // count goes from 1 to 2 and back.
  CacheSlotCalls* found = cache->FindLoadedCache(first);
  ASSERT_EQ(found, &slots[0]);
  EXPECT_EQ(slots[0].References(), 2);
  found->DropReference();

  // The same unchanged file, released and loaded again: entries that named the first load match nothing.
  cache->PostUnmount(v[0], true, true);
  cache->PostMount(v[0], MountMode::Remount);
  Settle();
  ASSERT_TRUE(slots[0].IsLoaded());
  EXPECT_NE(slots[0].CacheKey(), first);
  EXPECT_EQ(cache->FindLoadedCache(first), nullptr);
  EXPECT_EQ(cache->FindLoadedCache(1), nullptr);  // the key of a free slot
  // Lookups that found nothing must not leave a reference behind, and a free slot has none.
  for (FakeSlot& slot : slots) EXPECT_EQ(slot.References(), slot.IsLoaded() ? 1 : 0);
}

// Only one memory cache may exist, so volume 2 is turned away while volume 0 owns it. A reset
// switches caching off and releases the slots but keeps that memory; the lookup switches caching
// on and loads the volumes again into it.
TEST_F(DataCache, ResetAndLookupReleaseAndReloadEveryCacheAndTheMemoryCacheKeepsItsRam) {
  Handlers handlers(*cache);
  Give(0, CacheKind::Memory);
  Give(1, CacheKind::Device);
  Give(2, CacheKind::Memory);  // a second memory cache
  for (int i = 0; i < 3; ++i) cache->PostMount(v[i], MountMode::Mount);
  Settle();
  EXPECT_THAT(Loaded(), ElementsAre(0, 1, -1, -1));
  EXPECT_EQ(world.memoryOwner, v[0]);

  // No Settle follows, since the checks below rely on the releases being done by the time the
  // request returns.
  ASSERT_EQ(SendRequest(handlers, DIO_NT_RESET_CACHE, {}, 0).Result.Status, STATUS_SUCCESS);
  EXPECT_FALSE(cache->IsCachingOn());
  EXPECT_THAT(Loaded(), ElementsAre(-1, -1, -1, -1));  // the reply comes after the releases
  EXPECT_EQ(EventCount("release 0 keep"), 1);
  EXPECT_EQ(world.memoryOwner, v[0]);

  const int verifies = journal.verifies.load();
  ASSERT_EQ(SendRequest(handlers, DIO_NT_LOOKUP_CACHE, {}, 0).Result.Status, STATUS_SUCCESS);
  // The lookup's reply does not stand for finished loads, so the worker has to be waited for here.
  Settle();
  EXPECT_TRUE(cache->IsCachingOn());
  EXPECT_THAT(Loaded(), ElementsAre(0, 1, -1, -1));
  EXPECT_EQ(world.memoryAllocations, 1);  // the RAM filled before is used again
  EXPECT_EQ(journal.verifies.load(), verifies + 1);  // one check after all loads
}

// The last argument of PostUnmount asks for the memory cache to be deleted. It decides the fate of
// memory left over from PostReleaseAll; while the cache is still loaded, its memory goes either
// way.
TEST_F(DataCache, AnUnmountDeletesALoadedMemoryCacheAndOneThatOutlivedAReleaseOnlyWhenAsked) {
  // The waiter is woken once the cache is released; the memory cache's own release follows it.
  auto owner = [this] {
    Settle();
    // The worker thread changes the owner too, so it is read under the world's lock.
    std::lock_guard<std::mutex> g(world.lock);
    return world.memoryOwner;
  };
  Give(0, CacheKind::Memory);
  cache->PostMount(v[0], MountMode::Mount);
  cache->PostUnmount(v[0], true, false);  // keep asked, but a loaded cache goes with its memory
  EXPECT_EQ(owner(), nullptr);

  cache->PostMount(v[0], MountMode::Mount);
  cache->PostReleaseAll();
  EXPECT_EQ(owner(), v[0]);
  cache->PostUnmount(v[0], true, false);
  EXPECT_EQ(owner(), v[0]);
  cache->PostUnmount(v[0], true, true);
  EXPECT_EQ(owner(), nullptr);
  // Every unmount raised the count when posted and the worker lowered it again, also for those
  // that found no loaded cache.
  EXPECT_EQ(volumes.ReleaseCount(v[0]), 0);
}

// Both ticks post work only when a flag asks for it, and a tick uses the flag up, so a second tick
// right behind it adds no message. Each message reaches every loaded slot.
TEST_F(DataCache, TicksPostDirectoryWriteBackWhenDirtyAndKeepFillingWhileReadsAreIssued) {
  Give(0, CacheKind::Memory);
  Give(1, CacheKind::Device);
  cache->PostMount(v[0], MountMode::Mount);
  cache->PostMount(v[1], MountMode::Mount);
  Settle();

  cache->DirectoryTick();
  Settle();
  EXPECT_EQ(EventCount("update 0"), 0);
  cache->SetDirectoryDirty();
  cache->DirectoryTick();
  // The first tick has already taken the dirty mark, so one update per cache is expected and not
  // two.
  cache->DirectoryTick();
  Settle();
  EXPECT_EQ(EventCount("update 0"), 1);
  EXPECT_EQ(EventCount("update 1"), 1);

  slots[0].prefetchPieces = 2;  // two fill reads, then the memory cache is full
  // Every issued read asks for another round. The first message issues piece one, the second piece
  // two, the third finds nothing to read and the chain ends: three calls. Slot 1 is called in the
  // same three rounds.
  slots[0].onIssue = [this] { cache->SetPrefetchWanted(); };
  cache->PrefetchTick();
  Settle();
  EXPECT_EQ(EventCount("prefetch 0"), 0);  // nothing wanted
  cache->SetPrefetchWanted();
  cache->PrefetchTick();
  cache->PrefetchTick();  // already posted
  for (int i = 0; i < 4; ++i) Settle();  // each fill message posts the next before the barrier behind it ends
  EXPECT_EQ(EventCount("prefetch 0"), 3);
  EXPECT_EQ(EventCount("prefetch 1"), 3);
}

// Two events count twice. An untracked read also counts as a source read, giving 1 + 1 = 2 reads
// and 100 + 20 = 120 bytes; a split read also counts as a cache read, giving 2 + 1 = 3 reads and
// 4096 + 4096 + 7 = 8199 bytes.
TEST_F(DataCache, StatisticsCountEachEventInItsPairsAndGetStatAddsTheRunningBusyPeriod) {
  CCacheStatistics& stat = cache->Statistics();
  stat.CountRead(ReadEvent::SourceRead, 100);
  stat.CountRead(ReadEvent::UntrackedRead, 20);
  stat.CountRead(ReadEvent::CacheRead, 4096);
  stat.CountRead(ReadEvent::CacheRead, 4096);
  stat.CountRead(ReadEvent::SplitRead, 7);
  busy.BusyTime = 500;

  Handlers handlers(*cache);
  DioStat image{};
  handlers.CopyStatImage(image);
  EXPECT_EQ(Val(image.OrigReads), 2u);
  EXPECT_EQ(Val(image.OrigBytes), 120u);
  EXPECT_EQ(Val(image.UntrackedReads), 1u);
  EXPECT_EQ(Val(image.UntrackedBytes), 20u);
  EXPECT_EQ(Val(image.CacheReads), 3u);
  EXPECT_EQ(Val(image.CacheBytes), 8199u);
  EXPECT_EQ(Val(image.SplitReads), 1u);
  EXPECT_EQ(Val(image.SplitBytes), 7u);
  // The copied image holds the finished totals alone; the current time and the running busy period
  // are filled in for the request's reply.
  EXPECT_EQ(Val(image.Now), 0);
  EXPECT_EQ(Val(image.BusyTime), 500);

  const LONGLONG start = TimeBaseNow();
  // A busy period is now under way. The reply must add the time since its start to the stored 500
  // without waiting for the period to end.
  busy.BusyStart = start;
  clock.AdvanceMs(1000);
  const Sent sent = SendRequest(handlers, DIO_NT_GET_STAT, {}, sizeof(DioStat));
  ASSERT_EQ(sent.Result.Status, STATUS_SUCCESS);
  const DioStat reply = RecordOf<DioStat>(sent.Buffer);
  EXPECT_EQ(Val(reply.Now), TimeBaseNow());
  EXPECT_EQ(Val(reply.BusyTime), 500 + (TimeBaseNow() - start));
  EXPECT_EQ(Val(reply.Flags), 0u);
  EXPECT_EQ(Val(reply.CacheReads), 3u);
}

// Caching is suspended by a nonzero number of idle periods or by the caching switch, and either is
// enough. A collection clears only the first.
TEST_F(DataCache, PeriodsWithoutAJournalCollectionSuspendCachingUntilTheNext) {
  Handlers handlers(*cache);
  Sent sent{};
  for (ULONG periods : {0u, 1u, 2u}) {
    cache->SetIdlePeriods(periods);
    EXPECT_EQ(cache->IsCachingSuspended(), periods != 0);
    sent = SendRequest(handlers, DIO_NT_GET_STAT, {}, sizeof(DioStat));
    // The flags carry the number of periods shifted up by one bit: 1 period gives 2, 2 periods
    // give 4.
    EXPECT_EQ(Val(RecordOf<DioStat>(sent.Buffer).Flags), periods * 2);
  }
  cache->SetIdlePeriods(0);  // a collection
  EXPECT_FALSE(cache->IsCachingSuspended());
  cache->SetCaching(false);
  EXPECT_TRUE(cache->IsCachingSuspended());
  sent = SendRequest(handlers, DIO_NT_GET_STAT, {}, sizeof(DioStat));
  EXPECT_EQ(Val(RecordOf<DioStat>(sent.Buffer).Flags), DIO_STAT_CACHING_OFF);
}

// With the worker held in the first release, two more unmounts queue up behind it. Each thread
// checks its own volume as soon as its call returns, so a wake-up meant for another waiter would
// show as a release not yet done.
TEST_F(DataCache, EachUnmountWaiterIsWokenByItsOwnRelease) {
  for (int i = 0; i < 3; ++i) Give(i, CacheKind::Device);
  for (int i = 0; i < 3; ++i) cache->PostMount(v[i], MountMode::Mount);
  Settle();

  slots[0].HoldRelease();  // the worker stops inside the release of volume 0
  std::future<void> first = OnThread([&] { cache->PostUnmount(v[0], true, true); });
  ASSERT_TRUE(slots[0].WaitInRelease());
  std::atomic<bool> secondSawItsRelease{false};
  std::atomic<bool> thirdSawItsRelease{false};
  std::future<void> second = OnThread([&] {
    cache->PostUnmount(v[1], true, true);
    secondSawItsRelease = !slots[1].IsLoaded() && EventCount("release 1 delete") == 1;
  });
  // The first thread is one of the two waiters. Waiting here makes sure volume 1 is queued before
  // the third thread posts volume 2.
  ASSERT_TRUE(WaitForTimedWaiters(2));
  std::future<void> third = OnThread([&] {
    cache->PostUnmount(v[2], true, true);
    thirdSawItsRelease = !slots[2].IsLoaded() && EventCount("release 2 delete") == 1;
  });
  ASSERT_TRUE(WaitForTimedWaiters(3));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  slots[0].LetReleaseGo();  // no clock moves: every waiter is woken by its own message
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(third.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(secondSawItsRelease);
  EXPECT_TRUE(thirdSawItsRelease);
  // The clock still shows its starting time, which rules out that a timeout ended one of the
  // waits.
  EXPECT_EQ(clock.InterruptTime(), zvnt::FakeClock().InterruptTime());
}

// The wait limit protects the posters only. A message whose poster has given up stays queued,
// keeps its release count raised and is carried out once the worker is free.
TEST_F(DataCache, WaitsEndAfterThreeSecondsWhenTheWorkerIsStuckAndItsLateWakeUpIsHarmless) {
  Give(0, CacheKind::Device);
  Give(1, CacheKind::Device);
  cache->PostMount(v[0], MountMode::Mount);
  cache->PostMount(v[1], MountMode::Mount);
  Settle();

  slots[0].HoldRelease();
  std::future<void> stuck = OnThread([&] { cache->PostUnmount(v[0], true, true); });
  ASSERT_TRUE(slots[0].WaitInRelease());
  ASSERT_TRUE(WaitForTimedWaiters(1));
  std::future<void> behind = OnThread([&] { cache->PostUnmount(v[1], true, false); });
  std::future<void> barrier = OnThread([&] { cache->PostBarrier(); });
  // All three waits must have begun before the clock moves; one that started later would need its
  // own three seconds and never end.
  ASSERT_TRUE(WaitForTimedWaiters(3));

  // One millisecond short of the limit nobody may return; the next step reaches 3000 and ends all
  // three.
  clock.AdvanceMs(2999);
  EXPECT_EQ(behind.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.AdvanceMs(1);
  ASSERT_EQ(stuck.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(behind.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(barrier.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(slots[1].IsLoaded());  // the worker has not reached it
  EXPECT_EQ(volumes.ReleaseCount(v[1]), 1);

  slots[0].LetReleaseGo();  // the worker now completes waits nobody waits for any more
  Settle();
  EXPECT_FALSE(slots[1].IsLoaded());
  EXPECT_EQ(volumes.ReleaseCount(v[0]), 0);
  EXPECT_EQ(volumes.ReleaseCount(v[1]), 0);
}

// At DISPATCH_LEVEL a thread must not block, so the wait asked for is skipped though the message
// is still posted. A post that finds the queue full has to take back the release count it raised.
TEST_F(DataCache, AboveDispatchNothingWaitsAndARefusedPostLeavesTheReleaseCountAsItWas) {
  Give(0, CacheKind::Device);
  cache->PostMount(v[0], MountMode::Mount);
  Settle();
  slots[0].HoldRelease();
  {
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    cache->PostUnmount(v[0], true, true);  // returns at once
    cache->PostBarrier();
  }
  // The worker has taken the first unmount off the queue by now, leaving just the barrier in it.
  // Without this wait the number of free places below would depend on timing.
  ASSERT_TRUE(slots[0].WaitInRelease());
  // The worker is held: fill its queue, then one more unmount is refused.
  for (ULONG i = 0; i < CACHE_QUEUE_SIZE + 4; ++i) cache->PostUnmount(v[1], false, true);
  const LONG queued = volumes.ReleaseCount(v[1]);
  EXPECT_EQ(queued, static_cast<LONG>(CACHE_QUEUE_SIZE) - 1);  // the barrier holds one place
  EXPECT_THAT(debugger.All(), HasSubstr("CBatchWorkItem:Queue: Index array overflow"));
  // The clock stands still, so a wait for this refused message would never end.
  cache->PostUnmount(v[1], true, true);  // refused: no wait, no count left raised
  EXPECT_EQ(volumes.ReleaseCount(v[1]), queued);
  slots[0].LetReleaseGo();
  // Polls the count instead of posting a barrier, which the still crowded queue could refuse. Zero
  // means every accepted unmount was handled, though volume 1 was never loaded.
  EXPECT_TRUE(Eventually([this] { return volumes.ReleaseCount(v[1]) == 0; }));
}

}  // namespace
}  // namespace zv::test
