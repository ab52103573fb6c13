// The caches for real, in one process on the kernel model: a cache file that the cache-file class wrote on a
// hostfs cache volume is loaded by the cache manager, and paging reads of the source volume's files through the
// filter get the source's bytes from it, whole, split with the source, or from the source when the cache
// cannot serve them.
#include <fcntl.h>

#include "driver/full_mem_cache.h"
#include "driver/tests/cache_engine_world.h"

namespace zv::test {
namespace {

using CacheEngine = CacheEngineWorld;

TEST_F(CacheEngine, CachedFilesAreReadFromTheCacheWithTheSourcesBytes) {
  WriteSources();
  WriteCacheFile();
  StartCaches();
  caches->Manager().SetPowerSave(true);  // whole reads from the cache, none split
  MountCache();
  ASSERT_TRUE(CacheLoaded());
  EXPECT_EQ(Count("CDataCacheVolume:Load: Detected 4 files"), 1);

  FailSourceReads();  // a read that reached the source volume would fail now
  ULONGLONG reads = 0, bytes = 0;
  for (const bool synchronous : {true, false}) {
    for (const SourceFile& f : files) {
      SCOPED_TRACE(std::string(f.Name.begin(), f.Name.end()) + (synchronous ? " synchronous" : " asynchronous"));
      OpenSource& open = Open(f.Name);
      ASSERT_TRUE(open.Entry->IsCached());
      const PagingRead whole = Read(open, 0, static_cast<ULONG>((f.Bytes.size() + 4095) / 4096 * 4096), synchronous);
      EXPECT_EQ(whole.Status, STATUS_SUCCESS);
      EXPECT_EQ(whole.Bytes, f.Bytes);
      reads += 1;
      bytes += f.Bytes.size();
      if (f.Bytes.size() <= 4096) continue;
      const PagingRead tail = Read(open, 4096, 8192, synchronous);
      EXPECT_EQ(tail.Bytes, Slice(f.Bytes, 4096, 8192));
      reads += 1;
      bytes += tail.Bytes.size();
    }
  }
  const Counters stat = Stat();
  EXPECT_EQ(stat.CacheReads, reads);
  EXPECT_EQ(stat.CacheBytes, bytes);
  EXPECT_EQ(source->Forwards.load(), 0);

  // A file the cache does not hold comes from its volume.
  ASSERT_EQ(zvnt::hostfs::ClearFaults(kSourceVolume), STATUS_SUCCESS);
  OpenSource& other = Open(uncached.Name);
  EXPECT_FALSE(other.Entry->IsCached());
  EXPECT_EQ(Read(other, 0, 12288).Bytes, uncached.Bytes);
  EXPECT_EQ(Stat().CacheReads, reads);
}

TEST_F(CacheEngine, AFileChangedAfterCachingIsReadFromItsVolumeAndItsEntryDisabledOnDisk) {
  WriteSources();
  WriteCacheFile();
  const std::vector<BYTE> before = CacheFileOnDisk();
  SourceFile& changed = Find(u"\\APPS\\C.DAT");
  const std::vector<BYTE> now = Pattern(changed.Bytes.size(), 99);
  WriteHostFile(sourceDir.path() + PosixPath(changed.Name), now);
  struct timespec later[2] = {{0, UTIME_OMIT}, zv::TimespecOfFileTimeTicks(changed.LastWriteTime + 10'000'000)};
  ASSERT_EQ(::utimensat(AT_FDCWD, (sourceDir.path() + PosixPath(changed.Name)).c_str(), later, 0), 0);
  StartCaches();
  caches->Manager().SetPowerSave(true);
  MountCache();

  OpenSource& open = Open(changed.Name);
  EXPECT_FALSE(open.Entry->IsCached());
  EXPECT_EQ(Count("CDataCacheVolume:CheckGetCachePosition: Wrong time"), 1);
  EXPECT_EQ(Read(open, 0, 8192).Bytes, now);
  EXPECT_EQ(Stat().CacheReads, 0u);

  struct stat loaded {};
  ASSERT_EQ(::stat(CacheFilePosix().c_str(), &loaded), 0);
  caches->Manager().DirectoryTick();
  Settle();
  EXPECT_EQ(Count("CDataCacheVolume:UpdateDirectory: Updated"), 1);
  struct stat written {};
  ASSERT_EQ(::stat(CacheFilePosix().c_str(), &written), 0);
  EXPECT_EQ(zv::FileTimeTicksOf(written.st_mtim), zv::FileTimeTicksOf(loaded.st_mtim));
  const std::vector<BYTE> after = CacheFileOnDisk();
  ASSERT_EQ(after.size(), before.size());
  // Only that entry's time stamp differs, and the file's own time stamp stayed.
  std::vector<size_t> differing;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) differing.push_back(i);
  }
  ASSERT_FALSE(differing.empty());
  const size_t entries = sizeof(zv::CacheFileHeader) + 4 * files.size();
  const size_t stamp = (differing.front() - entries) / sizeof(zv::CacheEntry);
  EXPECT_EQ(EntryOnDisk(stamp).LastWriteTime, 0u);
  EXPECT_EQ(EntryOnDisk(stamp).FileId, changed.FileId);
  for (size_t at : differing) {
    EXPECT_GE(at, entries + stamp * sizeof(zv::CacheEntry) + offsetof(zv::CacheEntry, LastWriteTime));
    EXPECT_LT(at, entries + stamp * sizeof(zv::CacheEntry) + offsetof(zv::CacheEntry, LastWriteTime) + 8);
  }

  // The other files are still served from the cache.
  OpenSource& still = Open(u"\\APPS\\D.DAT");
  EXPECT_EQ(Read(still, 0, 4096).Bytes, Find(u"\\APPS\\D.DAT").Bytes);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CacheEngine, ADirectoryWriteThatFailedIsWrittenAtTheNextTick) {
  WriteSources();
  WriteCacheFile();
  SourceFile& changed = Find(u"\\APPS\\C.DAT");
  struct timespec later[2] = {{0, UTIME_OMIT}, zv::TimespecOfFileTimeTicks(changed.LastWriteTime + 10'000'000)};
  ASSERT_EQ(::utimensat(AT_FDCWD, (sourceDir.path() + PosixPath(changed.Name)).c_str(), later, 0), 0);
  StartCaches();
  caches->Manager().SetPowerSave(true);
  MountCache();
  ASSERT_FALSE(Open(changed.Name).Entry->IsCached());
  size_t index = 0;
  while (index < files.size() && EntryOnDisk(index).FileId != changed.FileId) ++index;
  ASSERT_LT(index, files.size());
  ASSERT_NE(EntryOnDisk(index).LastWriteTime, 0u);

  ASSERT_EQ(zvnt::hostfs::InjectFault(kCacheVolume, zvnt::hostfs::FaultOp::Write, 1, STATUS_IO_DEVICE_ERROR, 0),
            STATUS_SUCCESS);
  caches->Manager().DirectoryTick();
  Settle();
  EXPECT_EQ(Count("CDataCacheVolume::UpdateDirectory: Cannot update (0xC0000185)"), 1);
  EXPECT_NE(EntryOnDisk(index).LastWriteTime, 0u);

  caches->Manager().DirectoryTick();
  Settle();
  EXPECT_EQ(Count("CDataCacheVolume:UpdateDirectory: Updated"), 1);
  EXPECT_EQ(EntryOnDisk(index).LastWriteTime, 0u);
}

TEST_F(CacheEngine, ASplitReadGivesExactlyTheSourcesBytes) {
  WriteSources();
  WriteCacheFile();
  StartCaches();
  MountCache();
  const SourceFile& big = Find(u"\\WINDOWS\\B.EXE");
  struct Case {
    bool Synchronous;
    LONGLONG Offset;
    ULONG Length;
  } cases[] = {{true, 0, 131072}, {false, 0, 131072}, {false, 8192, 262144}, {true, 40960, 65536 * 3}};
  ULONGLONG splits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Offset);
    // Both volumes as fresh as at start-up, so that the estimators split the read.
    source->Stress().Initialize(source->SectorSize());
    cacheVolume->Stress().Initialize(cacheVolume->SectorSize());
    OpenSource& open = Open(big.Name);
    const PagingRead read = Read(open, c.Offset, c.Length, c.Synchronous);
    EXPECT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.Bytes, Slice(big.Bytes, static_cast<size_t>(c.Offset), c.Length));
    const Counters stat = Stat();
    EXPECT_EQ(stat.SplitReads, ++splits);
    EXPECT_GT(stat.SplitBytes, 0u);
    EXPECT_EQ(source->Forwards.load(), 0);
  }
}

TEST_F(CacheEngine, CacheReadErrorsAndRemovedMediaFallBackToTheSource) {
  WriteSources();
  WriteCacheFile();
  StartCaches();
  caches->Manager().SetPowerSave(true);
  MountCache();
  using zvnt::hostfs::FaultOp;
  struct Case {
    const char* Name;
    std::function<void()> Break;
    const char* Trace;
  } cases[] = {
      {"read error",
       [] { zvnt::hostfs::InjectFault(kCacheVolume, FaultOp::Read, 1, STATUS_IO_DEVICE_ERROR, 0); },
       "CDataCacheVolume:ReadCompletionRoutine: Cache read error (0xC0000185)"},
      {"short read", [] { zvnt::hostfs::InjectFault(kCacheVolume, FaultOp::Read, 1, STATUS_SUCCESS, 4096); },
       "CContextItem:Complete: Read size 4096 mismatch"},
      {"media removed", [] { zvnt::hostfs::SetMediaPresent(kCacheVolume, false); }, nullptr},
  };
  const SourceFile& f = Find(u"\\WINDOWS\\A.DLL");
  int forwards = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenSource& open = Open(f.Name);
    ASSERT_TRUE(open.Entry->IsCached());
    c.Break();
    const PagingRead read = Read(open, 0, 73728);
    EXPECT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.Bytes, f.Bytes);
    EXPECT_EQ(source->Forwards.load(), ++forwards);
    if (c.Trace != nullptr) {
      EXPECT_EQ(Count(c.Trace), 1);
    }
    zvnt::hostfs::ClearFaults(kCacheVolume);
    zvnt::hostfs::SetMediaPresent(kCacheVolume, true);
  }
  EXPECT_EQ(Stat().CacheReads, 0u);
  // With the cache whole again, it serves.
  OpenSource& again = Open(f.Name);
  EXPECT_EQ(Read(again, 0, 73728).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CacheEngine, AFileOpenBeforeItsCacheLoadedIsServedOnceTheJournalComparedIt) {
  WriteSources();
  WriteCacheFile();
  StartCaches();
  caches->Manager().SetPowerSave(true);
  const SourceFile& f = Find(u"\\APPS\\C.DAT");
  OpenSource& open = Open(f.Name);  // no cache loaded yet
  EXPECT_FALSE(open.Entry->IsCached());
  open.Entry->SetState(FE_IN_JOURNAL);
  ASSERT_TRUE(journal->RequestAdd(open.Entry));  // its first read, as the volume filter registers it
  MountCache();                                  // asks the journal to compare its files with the caches
  ASSERT_TRUE(Eventually([&] { return open.Entry->IsCached(); }));
  EXPECT_EQ(Read(open, 0, 8192).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CacheEngine, AMemoryCacheIsFilledFromItsFileAndServesReadsFromRam) {
  FillMemoryCache();
  const Counters filled = Stat();
  EXPECT_GT(filled.UntrackedReads, 0u);  // the fill reads, which served nobody
  EXPECT_EQ(filled.UntrackedBytes, image.size());

  // Neither volume could give a byte now.
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kCacheVolume, false), STATUS_SUCCESS);
  FailSourceReads();
  for (const bool synchronous : {true, false}) {
    for (const SourceFile& f : files) {
      SCOPED_TRACE(std::string(f.Name.begin(), f.Name.end()));
      OpenSource& open = Open(f.Name);
      ASSERT_TRUE(open.Entry->IsCached());
      EXPECT_EQ(Read(open, 0, static_cast<ULONG>((f.Bytes.size() + 4095) / 4096 * 4096), synchronous).Bytes, f.Bytes);
    }
  }
  EXPECT_EQ(Stat().CacheReads, 2 * files.size());
  zvnt::hostfs::ClearFaults(kSourceVolume);
  zvnt::hostfs::SetMediaPresent(kCacheVolume, true);
}

TEST_F(CacheEngine, AMemoryCacheKeepsItsRamWhileCachingIsStoppedAndGoesWithItsVolume) {
  WriteSources();
  WriteCacheFile(zv::CF_SORTED | zv::CF_MEMORY);
  StartCaches();
  MountCache();
  ASSERT_TRUE(Eventually([&] {
    caches->Manager().PrefetchTick();
    Settle();
    return Count("CDataCacheVolume:Prefetch: End") > 0;
  }));
  const ULONGLONG filled = Stat().UntrackedBytes;

  // Caching stopped and started again, as the control requests do it.
  caches->Manager().SetCaching(false);
  caches->Manager().PostReleaseAll();
  Settle();
  EXPECT_FALSE(CacheLoaded());
  EXPECT_NE(CFullMemCache::Find(cacheVolume->FilterDevice()), nullptr);
  caches->Manager().SetCaching(true);
  caches->Manager().LoadAllCaches();
  Settle();
  ASSERT_TRUE(CacheLoaded());

  // Served from the RAM that was kept, with no fill read and neither volume able to give a byte.
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kCacheVolume, false), STATUS_SUCCESS);
  FailSourceReads();
  const SourceFile& f = Find(u"\\WINDOWS\\B.EXE");
  OpenSource& open = Open(f.Name);
  EXPECT_EQ(Read(open, 0, 303104).Bytes, f.Bytes);
  EXPECT_EQ(Stat().UntrackedBytes, filled);
  zvnt::hostfs::ClearFaults(kSourceVolume);
  zvnt::hostfs::SetMediaPresent(kCacheVolume, true);

  caches->Manager().PostUnmount(cacheVolume->FilterDevice(), true, true);
  EXPECT_EQ(CFullMemCache::Find(cacheVolume->FilterDevice()), nullptr);
}

TEST_F(CacheEngine, AnOlderInstallationsFileAtTheVolumeRootIsMovedIntoTheCacheFolderAndLoaded) {
  WriteSources();
  std::vector<SourceFile> copies = files;
  const std::vector<BYTE> good = BuildCacheImage(copies, zv::CF_SORTED);
  WriteHostFile(cacheDir / "zenvaro.dat", good);
  ASSERT_EQ(::chmod((cacheDir / "zenvaro.dat").c_str(), 0600), 0);  // root's alone, as a cache file must be
  const mode_t mask = ::umask(022);  // the folder the driver makes is writable by root alone
  StartCaches();
  MountCache();
  ::umask(mask);
  EXPECT_TRUE(CacheLoaded());
  EXPECT_FALSE(::access((cacheDir / "zenvaro.dat").c_str(), F_OK) == 0);
  EXPECT_EQ(CacheFileOnDisk(), good);
  const SourceFile& f = Find(u"\\APPS\\C.DAT");
  OpenSource& open = Open(f.Name);
  EXPECT_EQ(Read(open, 0, 8192).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CacheEngine, AReleasedCacheServesNothingAndItsReloadIsAnotherCache) {
  WriteSources();
  WriteCacheFile();
  StartCaches();
  caches->Manager().SetPowerSave(true);
  MountCache();
  const SourceFile& f = Find(u"\\APPS\\C.DAT");
  OpenSource& before = Open(f.Name);
  ASSERT_TRUE(before.Entry->IsCached());

  caches->Manager().PostUnmount(cacheVolume->FilterDevice(), true, true);
  EXPECT_FALSE(CacheLoaded());
  EXPECT_EQ(Count("CDataCacheVolume:Release: Main handle closed"), 1);
  EXPECT_EQ(Read(before, 0, 8192).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 0u);

  caches->Manager().PostMount(cacheVolume->FilterDevice(), MountMode::Lookup);
  Settle();
  ASSERT_TRUE(CacheLoaded());
  // The entry still names the released load: the new one is another cache, whatever the file's time stamps.
  const ULONGLONG released = before.Entry->CacheKey(0);
  EXPECT_EQ(caches->FindLoadedCache(released), nullptr);
  EXPECT_EQ(Read(before, 0, 8192).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 0u);
  OpenSource& after = Open(f.Name);  // the same stream: its entry looks its positions up again
  EXPECT_NE(after.Entry->CacheKey(0), released);
  EXPECT_EQ(Read(after, 0, 8192).Bytes, f.Bytes);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CacheEngine, CraftedForeignAndOpenToAnybodyCacheFilesNeverLoadAndTheirFilesComeFromTheSource) {
  WriteSources();
  std::vector<SourceFile> copies = files;
  const std::vector<BYTE> good = BuildCacheImage(copies, zv::CF_SORTED);
  const SourceFile& f = Find(u"\\WINDOWS\\A.DLL");
  for (const CraftedCacheFile& c : CraftedCacheFiles()) {
    SCOPED_TRACE(c.Name);
    std::vector<BYTE> crafted = good;
    if (c.Image) c.Image(crafted);
    CacheFileWriters writers = kRootWriters;
    if (c.Writers) c.Writers(writers);
    InstallCacheImage(crafted, writers);
    StartCaches(c.AdminGroup);
    caches->Manager().SetCaching(!c.CachingStopped);
    const int before = Count(c.Trace);
    MountCache();
    EXPECT_EQ(Count(c.Trace), before + 1);
    EXPECT_FALSE(CacheLoaded());
    OpenSource& open = Open(f.Name);
    EXPECT_FALSE(open.Entry->IsCached());
    EXPECT_EQ(Read(open, 0, 73728).Bytes, f.Bytes);
    EXPECT_EQ(Stat().CacheReads, 0u);
    StopCaches();
  }
  // The good file, owned and opened the same way, loads.
  InstallCacheImage(good);
  StartCaches();
  MountCache();
  EXPECT_TRUE(CacheLoaded());
}

}  // namespace
}  // namespace zv::test
