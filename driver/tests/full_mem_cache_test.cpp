// The memory caches: a whole cache file in RAM (unmanaged RAM first, managed pages for the rest), loaded in the
// background and on demand, kept current by writes, through sleep and resume, and failures that send reads to the
// cache file instead of serving wrong bytes.
#include "driver/full_mem_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/driver_parameters.h"
#include "driver/flash_mem_cache.h"
#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "driver/unmanaged_memory.h"
#include "driver/tests/fake_block_array.h"
#include "platform/nt/clock.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/firmware_memory_map.h"
#include "platform/nt/physical_mappings.h"
#include "platform/nt/pool.h"
#include "platform/nt/registry.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/system_thread.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using zvnt::PhysicalKind;

constexpr ULONGLONG KB = 1024;
constexpr ULONGLONG MB = 1024 * KB;
constexpr ULONGLONG kManagedBase = MB;
constexpr ULONGLONG kUnmanagedBase = 64 * MB;
constexpr ULONGLONG kUnmanagedSize = 8 * MB;
const std::u16string kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar";
const X86BiosRoutines kBios = {x86BiosCall, x86BiosAllocateBuffer, x86BiosFreeBuffer, x86BiosReadMemory,
                               x86BiosWriteMemory};
PDEVICE_OBJECT const kVolume = reinterpret_cast<PDEVICE_OBJECT>(0x1000);
PDEVICE_OBJECT const kOtherVolume = reinterpret_cast<PDEVICE_OBJECT>(0x2000);

class MemCache : public ::testing::Test {
 public:
  void SetUp() override {
    PsGetCurrentThread();
    leaks = zvnt::PoolSnapshot();
    ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, kManagedBase, kUnmanagedBase - kManagedBase));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::UnmanagedRam, kUnmanagedBase, kUnmanagedSize));
    ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, kService + u"\\Parameters"), STATUS_SUCCESS);
    SetDriverServiceKey(kService + u"\\");
    zvtest::WriteFirmwareMap(dir / "memmap", {{0x0, 0x9fbff, "System RAM"},
                                              {kManagedBase, kUnmanagedBase + kUnmanagedSize - 1, "System RAM"}});
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    ASSERT_EQ(CreateLookasideLists(), STATUS_SUCCESS);
    SetMemCacheHost(&host);
  }
  void TearDown() override {
    zvnt::ClearPoolFailure();
    if (cache != nullptr) cache->ReleaseInstance(true);
    UnMemChecker::Delete(host.checker);
    DeleteLookasideLists();
    etrace.Destroy();
    EXPECT_EQ(host.live, 0);
    EXPECT_EQ(machine.LiveMappings(), 0u);
    EXPECT_EQ(machine.PagesInUse(), 0u);
    EXPECT_EQ(leaks.Describe(), "");
  }

  // A cache file of `size` bytes of random data behind its header.
  void MakeFile(ULONGLONG size, ULONG flags = zv::CF_MEMORY) {
    file.resize(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& b : file) b = static_cast<BYTE>(random());
    header = {};
    header.Version = zv::CACHE_FILE_VERSION;
    header.FileSize = size;
    header.Flags = flags;
    std::memcpy(header.Signature, zv::CACHE_FILE_SIGNATURE, 4);
    std::memcpy(file.data(), &header, sizeof header);
  }
  void UseUnmanagedMemory() {
    host.checker = UnMemChecker::Create(10, &kBios);
    host.checker->AllowDetection();
  }
  bool Create(PDEVICE_OBJECT volume = kVolume) {
    cache = CFullMemCache::CreateInstance(volume, header);
    return cache != nullptr;
  }

  // A read as the reader makes it: from RAM, the missing blocks read from the file into the same buffer; when the
  // memory cache gives no buffer, from the file itself. `fromRam` tells which.
  std::vector<BYTE> Read(ULONGLONG position, ULONG length, bool* fromRam = nullptr,
                         ULONG flags = MC_FETCH_LOAD) {
    CCacheBuffer* buffer = cache->PrepareFetch(position, length, flags, nullptr);
    if (fromRam != nullptr) *fromRam = buffer != nullptr && buffer->DeviceLength() == 0;
    if (buffer == nullptr) return FileBytes(position, length);
    const ULONG arrived = FillFromFile(buffer);
    std::vector<BYTE> bytes(buffer->RequestedBytes(), buffer->RequestedBytes() + length);
    cache->CompleteFetch(buffer, arrived);
    return bytes;
  }
  ULONG FillFromFile(CCacheBuffer* buffer, ULONG most = ~0u) {
    const ULONG n = std::min(buffer->UsefulLength(), most);
    if (n > 0) std::memcpy(buffer->DeviceBytes(), file.data() + buffer->DeviceFilePosition(), n);
    return n;
  }
  std::vector<BYTE> FileBytes(ULONGLONG position, ULONG length) const {
    return {file.begin() + static_cast<ptrdiff_t>(position), file.begin() + static_cast<ptrdiff_t>(position + length)};
  }
  // One piece of background filling; false once everything is loaded or no buffer was had.
  bool PrefetchOne() {
    CCacheBuffer* buffer = cache->PreparePrefetch(nullptr);
    if (buffer == nullptr) return false;
    const bool piece = buffer->DeviceLength() > 0;
    cache->CompleteFetch(buffer, FillFromFile(buffer));
    return piece;
  }
  void PrefetchAll() {
    for (int i = 0; i < 1000 && PrefetchOne(); ++i) {
    }
  }
  // A write to the cache file through the filter: into the file, and into RAM when the memory cache takes it;
  // a write it does not take is an untracked change.
  void Write(ULONGLONG position, const std::vector<BYTE>& data) {
    CCacheBuffer* buffer = cache->PrepareUpdate(position, static_cast<ULONG>(data.size()), nullptr);
    std::memcpy(file.data() + position, data.data(), data.size());
    if (buffer == nullptr) {
      cache->InvalidateRange(position, data.size());
      return;
    }
    std::memcpy(buffer->RequestedBytes(), data.data(), buffer->RequestedLength());
    cache->CompleteFetch(buffer, buffer->UsefulLength());
  }
  std::vector<BYTE> Pattern(size_t n, BYTE seed) {
    std::vector<BYTE> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(seed + i * 7);
    return data;
  }
  ULONG LoadedBlocks() const {
    ULONG n = 0;
    for (ULONG b = 0; b < cache->Blocks()->BlockCount(); ++b) n += (cache->Blocks()->State(b) & MCB_LOADED) ? 1 : 0;
    return n;
  }
  void ExpectEveryReadEqualsTheFile(ULONG step = 77 * KB + 3) {
    for (ULONGLONG p = 0; p < file.size(); p += step) {
      const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(step * 2, file.size() - p));
      ASSERT_EQ(Read(p, n), FileBytes(p, n)) << "at " << p;
    }
  }

  zvnt::PoolSnapshot leaks;
  zvtest::TempDir dir{"memcache"};
  zvnt::FakeClock clock{120 * 10'000'000LL};  // two minutes after boot
  zvnt::ScopedClock useClock{clock};
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory useMachine{machine};
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  zvnt::ScopedFirmwareMemoryMapFolder useMap{dir / "memmap"};
  zvnt::CaptureDebuggerSink debugger;
  zv::test::FakeMemCacheHost host;
  std::vector<BYTE> file;
  zv::CacheFileHeader header{};
  CFullMemCache* cache = nullptr;
};

TEST_F(MemCache, BlockSizeFollowsTheLargestTestMappingUpTo512KB) {
  struct Case {
    ULONGLONG size;
    ULONG blocks;
    ULONG blockLength;
    const char* text;
  };
  for (const Case& c : {Case{600 * KB, 2, 300 * KB, "Memory usage 0 MB, with cache block size 307200 bytes"},
                        Case{5 * MB + 100, 10, 512 * KB, "Memory usage 5 MB, with cache block size 524288 bytes"},
                        Case{100 * KB, 2, 48 * KB, "with cache block size 51200 bytes"}}) {
    SCOPED_TRACE(c.size);
    MakeFile(c.size);
    ASSERT_TRUE(Create());
    EXPECT_EQ(cache->Blocks()->BlockCount(), c.blocks);
    EXPECT_EQ(cache->Blocks()->BlockLength(0), c.blockLength);
    EXPECT_THAT(debugger.All(), HasSubstr(c.text));
    cache->ReleaseInstance(true);
    cache = nullptr;
  }
}

TEST_F(MemCache, ReadsEqualTheFileThroughOnDemandLoadsPrefetchAndFullRam) {
  UseUnmanagedMemory();
  MakeFile(kUnmanagedSize + 3 * MB + 1234, zv::CF_MEMORY | zv::CF_UNMANAGED);  // both kinds of RAM
  ASSERT_TRUE(Create());
  EXPECT_GT(cache->UnmanagedSize(), 0u);
  EXPECT_NE(cache->ManagedPages(), nullptr);

  // On demand, straddling the boundary between the two kinds of RAM, before anything was loaded.
  const ULONGLONG boundary = cache->UnmanagedSize();
  EXPECT_EQ(Read(boundary - 5000, 10000), FileBytes(boundary - 5000, 10000));
  // Not loaded and loading not allowed: no buffer, the read goes elsewhere.
  EXPECT_EQ(cache->PrepareFetch(3 * MB, 100, 0, nullptr), nullptr);
  // A few pieces of background filling, then reads over loaded and unloaded blocks alike.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PrefetchOne());
  ExpectEveryReadEqualsTheFile();
  PrefetchAll();
  EXPECT_EQ(LoadedBlocks(), cache->Blocks()->BlockCount());
  EXPECT_THAT(debugger.All(), HasSubstr("CFullMemCache:PrepareFetch: Loading of "));

  // Everything in RAM: reads need no device and still equal the file, to its last byte.
  bool fromRam = false;
  EXPECT_EQ(Read(file.size() - 1, 1, &fromRam, 0), FileBytes(file.size() - 1, 1));
  EXPECT_TRUE(fromRam);
  EXPECT_EQ(Read(boundary - 1, 2, &fromRam, 0), FileBytes(boundary - 1, 2));
  EXPECT_TRUE(fromRam);
  ExpectEveryReadEqualsTheFile();
  EXPECT_EQ(cache->PrepareFetch(file.size() - 10, 11, MC_FETCH_LOAD, nullptr), nullptr);
}

TEST_F(MemCache, WritesThroughTheFilterKeepRamCurrentLoadedOrNot) {
  UseUnmanagedMemory();
  MakeFile(kUnmanagedSize + 2 * MB, zv::CF_MEMORY | zv::CF_UNMANAGED);
  ASSERT_TRUE(Create());
  const ULONGLONG boundary = cache->UnmanagedSize();
  for (int i = 0; i < 4; ++i) PrefetchOne();  // partly loaded: writes meet loaded and unloaded blocks
  Write(100, Pattern(50, 1));
  Write(512 * KB - 10, Pattern(20, 2));                 // across two loaded blocks
  Write(boundary - 700 * KB, Pattern(1500 * KB, 3));    // loaded, unloaded and both kinds of RAM
  Write(file.size() - 3, Pattern(3, 4));                // the last bytes
  ExpectEveryReadEqualsTheFile();
  PrefetchAll();
  Write(boundary - 4096, Pattern(8192, 5));
  Write(3 * MB + 17, Pattern(600 * KB, 6));
  ExpectEveryReadEqualsTheFile();
  EXPECT_EQ(LoadedBlocks(), cache->Blocks()->BlockCount());
  EXPECT_EQ(cache->PrepareUpdate(file.size(), 1, nullptr), nullptr);
  EXPECT_EQ(cache->PrepareUpdate(0, 0, nullptr), nullptr);
}

TEST_F(MemCache, WriteThatLandsWhileABlockLoadsIsNotLostToTheLoad) {
  MakeFile(2 * MB);
  ASSERT_TRUE(Create());
  // A load reads the file's old bytes; the write reaches the file before the load completes.
  CCacheBuffer* load = cache->PrepareFetch(600 * KB, 1000, MC_FETCH_LOAD, nullptr);
  ASSERT_NE(load, nullptr);
  const ULONG arrived = FillFromFile(load);
  Write(600 * KB + 10, Pattern(100, 9));
  cache->CompleteFetch(load, arrived);
  EXPECT_EQ(Read(600 * KB, 1000), FileBytes(600 * KB, 1000));

  // The same with a write the memory cache never saw, and a write that covers the loading block whole.
  PrefetchAll();
  cache->InvalidateRange(1536 * KB, 1);
  load = cache->PrepareFetch(1536 * KB, 100, MC_FETCH_LOAD, nullptr);
  ASSERT_NE(load, nullptr);
  const ULONG old = FillFromFile(load);
  std::memcpy(file.data() + 1536 * KB + 50, Pattern(10, 3).data(), 10);
  cache->InvalidateRange(1536 * KB + 50, 10);
  cache->CompleteFetch(load, old);
  cache->InvalidateRange(0, 512 * KB);
  load = cache->PrepareFetch(0, 100, MC_FETCH_LOAD, nullptr);
  ASSERT_NE(load, nullptr);
  const ULONG early = FillFromFile(load);
  Write(0, Pattern(512 * KB, 4));
  cache->CompleteFetch(load, early);
  ExpectEveryReadEqualsTheFile();
}

TEST_F(MemCache, ReloadKeepsRamOnlyWhileNothingChangedTheFileBehindIt) {
  MakeFile(3 * MB);
  ASSERT_TRUE(Create());
  PrefetchAll();
  cache->ReleaseInstance(false);  // caching stops; the RAM stays

  // Unchanged file: the same object, every block still loaded.
  ASSERT_EQ(CFullMemCache::CreateInstance(kVolume, header), cache);
  EXPECT_EQ(LoadedBlocks(), cache->Blocks()->BlockCount());
  cache->ReleaseInstance(false);

  // Rewritten while caching was stopped: the new header differs from the one in RAM.
  MakeFile(3 * MB);
  header.WriteCount = 7;
  std::memcpy(file.data(), &header, sizeof header);
  ASSERT_EQ(CFullMemCache::CreateInstance(kVolume, header), cache);
  EXPECT_EQ(LoadedBlocks(), 0u);
  ExpectEveryReadEqualsTheFile();

  // A changed size rebuilds the RAM.
  MakeFile(1 * MB);
  ASSERT_EQ(CFullMemCache::CreateInstance(kVolume, header), cache);
  EXPECT_EQ(cache->Size(), 1 * MB);
  EXPECT_EQ(LoadedBlocks(), 0u);
  ExpectEveryReadEqualsTheFile();
}

TEST_F(MemCache, SleepDropsUnmanagedBlocksAndResumeReloadsThem) {
  UseUnmanagedMemory();
  MakeFile(kUnmanagedSize + 2 * MB, zv::CF_MEMORY | zv::CF_UNMANAGED);
  ASSERT_TRUE(Create());
  PrefetchAll();
  // A load under way when the machine sleeps must not be kept: its bytes went into RAM that sleep loses.
  cache->InvalidateRange(0, 1);
  CCacheBuffer* load = cache->PreparePrefetch(nullptr);
  ASSERT_NE(load, nullptr);
  const ULONG arrived = FillFromFile(load);

  zvnt::AnnounceSleep();
  EXPECT_THAT(debugger.All(), HasSubstr("CFullMemCache:OnPower: Going out of work"));
  cache->CompleteFetch(load, arrived);
  bool fromRam = true;
  EXPECT_EQ(Read(5 * MB, 100, &fromRam), FileBytes(5 * MB, 100));  // no RAM while asleep: read from the file
  EXPECT_FALSE(fromRam);
  EXPECT_EQ(cache->PreparePrefetch(nullptr), nullptr);
  // Sleep wipes unmanaged RAM.
  PHYSICAL_ADDRESS at;
  at.QuadPart = static_cast<LONGLONG>(kUnmanagedBase);
  void* ram = MmMapIoSpace(at, kUnmanagedSize, MmCached);
  std::memset(ram, 0xEE, kUnmanagedSize);
  MmUnmapIoSpace(ram, kUnmanagedSize);

  zvnt::AnnounceResume();
  EXPECT_EQ(host.prefetchWanted, 1);
  const ULONG unmanagedBlocks = cache->Blocks()->BlockOfOffset(cache->UnmanagedSize() - 1) + 1;
  for (ULONG b = 0; b < cache->Blocks()->BlockCount(); ++b) {
    const bool inUnmanaged = cache->Blocks()->BlockOffset(b) < cache->UnmanagedSize();
    EXPECT_EQ((cache->Blocks()->State(b) & MCB_LOADED) != 0, !inUnmanaged) << b;
  }
  EXPECT_EQ(Read(6 * MB, 1000, &fromRam, 0), FileBytes(6 * MB, 1000));  // managed pages kept theirs
  ExpectEveryReadEqualsTheFile();
  PrefetchAll();
  EXPECT_EQ(LoadedBlocks(), cache->Blocks()->BlockCount());
  EXPECT_GT(unmanagedBlocks, 0u);
}

TEST_F(MemCache, AnyFailedAllocationSendsReadsToTheFileAndNeverGivesWrongBytes) {
  UseUnmanagedMemory();
  MakeFile(kUnmanagedSize + MB, zv::CF_MEMORY | zv::CF_UNMANAGED);
  ASSERT_TRUE(Create());
  // A scripted mix of filling, reads and writes, with the nth pool allocation failing.
  for (ULONG n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    zvnt::FailNthPoolAllocation(n);
    PrefetchOne();
    ASSERT_EQ(Read(n * 150 * KB, 300 * KB), FileBytes(n * 150 * KB, 300 * KB));
    Write(n * 190 * KB + 11, Pattern(70 * KB, static_cast<BYTE>(n)));
    ASSERT_EQ(Read(n * 190 * KB, 100 * KB), FileBytes(n * 190 * KB, 100 * KB));
    zvnt::ClearPoolFailure();
  }
  PrefetchAll();
  ExpectEveryReadEqualsTheFile();
}

TEST_F(MemCache, CacheThatCannotHaveItsMemoryIsRefusedWithNothingLeft) {
  struct Case {
    const char* name;
    ULONGLONG size;
    LONGLONG uptimeSeconds;
    void (*arm)(zv::test::FakeMemCacheHost&);
    const char* text;
  };
  const Case cases[] = {
      {"object", MB, 120, [](auto&) { zvnt::FailNthPoolAllocation(1); }, "No memory for memory cache reader"},
      {"no pages", MB, 120, [](auto&) { zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("Mdl ")); },
       "No physical memory, needs 1048576 bytes"},
      {"pages short", 80 * MB, 120, [](auto&) {}, "Physical memory allocated"},
      {"block array", MB, 120, [](auto& h) { h.failCreate = true; }, "Memory is not initialized"},
      {"block table", MB, 120, [](auto& h) { h.failBuild = true; }, "Memory is not initialized"},
      {"test mapping", MB, 120, [](auto&) { zvnt::FailNthPoolAllocation(2, zvnt::PoolTag("Mdl ")); },
       "Cannot allocate test MDL for block 1048576"},
      {"boot reserve", 32 * MB, 10, [](auto&) {}, "Low physical memory, only "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvnt::FakeClock uptime{c.uptimeSeconds * 10'000'000LL};
    zvnt::ScopedClock useUptime{uptime};
    host.failCreate = host.failBuild = false;
    MakeFile(c.size);
    c.arm(host);
    if (!Create()) {
      EXPECT_THAT(debugger.All(), HasSubstr(c.text));
    } else {
      // Only the test mapping may fail and still end with a smaller test size.
      EXPECT_STREQ(c.name, "test mapping");
      EXPECT_THAT(debugger.All(), HasSubstr(c.text));
      cache->ReleaseInstance(true);
    }
    zvnt::ClearPoolFailure();
    cache = nullptr;
    EXPECT_EQ(CFullMemCache::Find(kVolume), nullptr);
    EXPECT_EQ(machine.PagesInUse(), 0u);
    EXPECT_EQ(host.live, 0);
  }
}

TEST_F(MemCache, OnlyOneVolumeHoldsTheMemoryCache) {
  MakeFile(MB);
  ASSERT_TRUE(Create());
  EXPECT_EQ(CFullMemCache::Find(kVolume), cache);
  EXPECT_EQ(CFullMemCache::Find(kOtherVolume), nullptr);
  EXPECT_EQ(CFullMemCache::CreateInstance(kOtherVolume, header), nullptr);
  EXPECT_THAT(debugger.All(), HasSubstr("CFullMemCache:CreateInstance: Secondary memory cache detected"));
  cache->ReleaseInstance(true);
  cache = nullptr;
  EXPECT_EQ(CFullMemCache::Find(kVolume), nullptr);
  ASSERT_TRUE(Create(kOtherVolume));
}

TEST_F(MemCache, ConcurrentLoadsCancelAReadOnlyWhenEnoughOfItsBlocksAreBusy) {
  MakeFile(4 * MB);  // eight blocks of 512 KB
  ASSERT_TRUE(Create());
  CCacheBuffer* other = cache->PrepareFetch(0, 1, MC_FETCH_LOAD, nullptr);  // block 0 loading elsewhere
  ASSERT_NE(other, nullptr);
  // Block 0 of a four-block read: a quarter is busy. Enough for a synchronous reader, not for another.
  EXPECT_EQ(cache->PrepareFetch(0, 2 * MB, MC_FETCH_LOAD | MC_FETCH_SYNCHRONOUS, nullptr), nullptr);
  EXPECT_THAT(debugger.All(), HasSubstr("Concurrent loading of 1 from 4. Cancel duplicate"));
  CCacheBuffer* async = cache->PrepareFetch(0, 2 * MB, MC_FETCH_LOAD, nullptr);
  ASSERT_NE(async, nullptr);
  cache->CompleteFetch(async, FillFromFile(async));
  cache->CompleteFetch(other, FillFromFile(other));
  // A short read leaves the blocks it did not fill whole unloaded.
  CCacheBuffer* shortRead = cache->PrepareFetch(2 * MB, 2 * MB, MC_FETCH_LOAD, nullptr);
  ASSERT_NE(shortRead, nullptr);
  cache->CompleteFetch(shortRead, FillFromFile(shortRead, 700 * KB));
  EXPECT_THAT(debugger.All(), HasSubstr("CFullMemCache:CompleteFetch: Cache read only 716800 bytes from 2097152 bytes"));
  EXPECT_EQ(LoadedBlocks(), 5u);
  for (ULONG b = 0; b < cache->Blocks()->BlockCount(); ++b) EXPECT_EQ(cache->Blocks()->References(b), 0) << b;
  ExpectEveryReadEqualsTheFile();
}

TEST_F(MemCache, FlashMemCachePassesEveryReadToTheFile) {
  MakeFile(MB, 0);
  CFlashMemCache* flash = CFlashMemCache::CreateInstance(kVolume, header);
  ASSERT_NE(flash, nullptr);
  EXPECT_FALSE(flash->IsInMemory());
  CCacheBuffer own;
  own.Initialize();
  EXPECT_EQ(flash->PrepareFetch(0, 100, 0, &own), &own);
  EXPECT_EQ(own.DeviceLength(), 0u);
  EXPECT_EQ(flash->PrepareUpdate(0, 100, nullptr), nullptr);
  CCacheBuffer* listed = flash->PreparePrefetch(nullptr);
  ASSERT_NE(listed, nullptr);
  flash->CompleteFetch(listed, 0);
  flash->ReleaseInstance(false);
}

}  // namespace
