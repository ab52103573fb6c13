// A loaded cache serving reads of source files: whole from the cache, split with the source, or from the source
// when the copy is stale or the cache fails; stale entries disabled on disk; the slot released cleanly.
#include "driver/tests/cache_volume_world.h"

#include <chrono>
#include <thread>

namespace {

using zv::test::CacheVolumeWorld;
using zv::test::FakeCacheFileSystem;
using zv::test::kCachePath;
using zv::test::kLegacyName;
using zv::test::kVolumeName;
using zv::test::ReadOutcome;
using zv::test::SourceFile;

// Copies the range out; there is no bounds check, so offset + length must not pass the end of v.
std::vector<BYTE> Slice(const std::vector<BYTE>& v, size_t offset, size_t length) {
  return {v.begin() + offset, v.begin() + offset + length};
}

using CacheVolume = CacheVolumeWorld;

TEST_F(CacheVolume, LoadsTheServicesFileAndServesEveryFileFromTheCache) {
  for (ULONG flags : {zv::CF_SORTED, 0u}) {
    // The sorted and the unsorted table run through the same checks, so a failure needs the flags
    // in its trace to tell which layout broke.
    SCOPED_TRACE(flags);
    InstallFiles(flags);
    ASSERT_TRUE(LoadCache());
    // The captured text is not cleared between the two passes: the sorted pass runs first and sees
    // the line once, the second pass finds its own line plus that one.
    EXPECT_EQ(Count("CDataCacheVolume:Load: Detected 4 files"), flags == zv::CF_SORTED ? 1 : 2);
    EXPECT_NE(VolumeFlags() & VF_CACHE_LOADED, 0u);
    EXPECT_EQ(cache->EntryCount(), 4u);
    const auto opens = fs->Opens();
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[0].Hint, nullptr);  // the main handle passes through the filter
    EXPECT_EQ(opens[1].Hint, disk->Device());
    EXPECT_EQ(opens[2].Kind, CacheOpenKind::AsynchronousReader);

    manager->PowerSave = true;  // no split: every byte from the cache
    for (const SourceFile& f : files) {
      // Rounds the size up to whole 512-byte sectors, so 5000 bytes are asked for as 5120. The
      // result is still compared with the file's own bytes, so the padding must not show up as
      // data.
      const ULONG length = static_cast<ULONG>((f.Bytes.size() + 511) / 512 * 512);
      ReadOutcome out = Read(f, 0, length);
      EXPECT_EQ(out.Status, STATUS_SUCCESS);
      EXPECT_EQ(out.Bytes, f.Bytes);
      EXPECT_TRUE(out.SourceRequests.empty());
      EXPECT_EQ(out.CacheReads, 1);
    }
    // Neither the start, 1000, nor the end, 8000, is a multiple of 512, so the device cannot fill
    // the caller's buffer directly.
    ReadOutcome middle = Read(File(u"\\WINDOWS\\B.EXE"), 1000, 7000);  // unaligned: through an own buffer
    EXPECT_EQ(middle.Bytes, Slice(File(u"\\WINDOWS\\B.EXE").Bytes, 1000, 7000));
    EXPECT_TRUE(middle.SourceRequests.empty());
    // The slot has to be free before the next pass installs and loads again, and the release must
    // also close the three handles and take the loaded flag off the volume.
    cache->ReleaseSlot(true);
    EXPECT_EQ(fs->OpenHandles(), 0u);
    EXPECT_EQ(VolumeFlags() & VF_CACHE_LOADED, 0u);
  }
}

TEST_F(CacheVolume, AChangedFileIsReadFromItsSourceAndItsEntryIsDisabledOnDisk) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  const std::vector<BYTE> before = fs->Find(kVolumeName + kCachePath)->Bytes;
  // The position in files doubles as the row number in the table on disk, for EntryOnDisk as well
  // as for the offset worked out further down.
  const size_t index = static_cast<size_t>(
      std::find_if(files.begin(), files.end(), [](const SourceFile& f) { return f.Name == u"\\APPS\\C.DAT"; }) -
      files.begin());
  const SourceFile& changed = files[index];

  // The last argument is the write time the opened file shows. One unit more than the recorded
  // time is enough to make the copy stale.
  ReadOutcome out = Read(changed, 0, 5120, changed.LastWriteTime + 1);
  EXPECT_EQ(out.Status, STATUS_SUCCESS);
  EXPECT_EQ(Slice(out.Bytes, 0, 5000), changed.Bytes);
  ASSERT_EQ(out.SourceRequests.size(), 1u);
  EXPECT_EQ(out.CacheReads, 0);
  EXPECT_EQ(Count("CDataCacheVolume:CheckGetCachePosition: Wrong time"), 1);
  // The mismatch marks the directory dirty in memory and leaves the disk alone; the row keeps its
  // time there until UpdateDirectory runs.
  EXPECT_EQ(manager->DirectoryDirty.load(), 1);
  EXPECT_NE(EntryOnDisk(index).LastWriteTime, 0u);  // not before the directory update

  cache->UpdateDirectory();
  EXPECT_EQ(EntryOnDisk(index).LastWriteTime, 0u);
  // The write covers the whole 512-byte block that holds the row, not just the eight changed
  // bytes.
  EXPECT_EQ(Count("CDataCacheVolume:UpdateDirectory: Updated (offset=0, length=512)"), 1);
  // Nothing else changed: header, reserved bytes, other entries, names.
  std::vector<BYTE> after = fs->Find(kVolumeName + kCachePath)->Bytes;
  // Steps over the header, four bytes for each file and the rows before this one, then eight bytes
  // into the row. Blanking the eight bytes found there in both images leaves any other difference
  // visible.
  const size_t at = sizeof(zv::CacheFileHeader) + 4 * files.size() + index * sizeof(zv::CacheEntry) + 8;
  std::fill(after.begin() + at, after.begin() + at + 8, 0);
  std::vector<BYTE> expected = before;
  std::fill(expected.begin() + at, expected.begin() + at + 8, 0);
  EXPECT_EQ(after, expected);

  // Found again, the entry stays off: the file goes to its source.
  ReadOutcome again = Read(changed, 0, 5120);
  // This read passes no differing time, so the disabled entry alone sends it to the source.
  EXPECT_EQ(again.SourceRequests.size(), 1u);
  EXPECT_EQ(Count("CDataCacheVolume:CheckGetCachePosition: Entry is disabled"), 1);
}

TEST_F(CacheVolume, ASplitReadGivesExactlyTheSourceBytes) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  const SourceFile& big = File(u"\\WINDOWS\\B.EXE");
  // Offset and length are multiples of 512 (20 and 256 sectors), so alignment plays no part in how
  // the read is divided.
  const LONGLONG offset = 10'240;
  const ULONG length = 131'072;
  ReadOutcome out = Read(big, offset, length);
  EXPECT_EQ(out.Status, STATUS_SUCCESS);
  EXPECT_EQ(out.Bytes, Slice(big.Bytes, offset, length));
  // The source read the head, the cache the rest, one request each.
  ASSERT_EQ(out.SourceRequests.size(), 1u);
  const ULONG share = out.SourceRequests[0].Length;
  EXPECT_EQ(out.SourceRequests[0].Offset, offset);
  // The exact share is left open; the test asks that the source and the cache both get more than
  // 4096 bytes, so that the read was really split.
  EXPECT_GT(share, 4096u);
  EXPECT_LT(share, length - 4096);
  const auto cacheReads = disk->Requests();
  ASSERT_EQ(cacheReads.size(), 1u);
  // The cache's part begins where the source's share ends, counted from the first page of the
  // copy. With a share of 65536 it would begin 10240 + 65536 = 75776 bytes into the copy.
  EXPECT_EQ(static_cast<ULONGLONG>(cacheReads[0].Offset), ULONGLONG(big.StartPage) * zv::test::kPage + offset + share);
  EXPECT_EQ(out.Forwards, 0);
  EXPECT_EQ(manager->Reads[static_cast<int>(ReadEvent::SplitRead)].load(), 1u);
  // The split counter takes the bytes read from the source, not the length of the whole read.
  EXPECT_EQ(manager->Bytes[static_cast<int>(ReadEvent::SplitRead)].load(), share);
}

TEST_F(CacheVolume, CacheFailuresFallBackToTheSource) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  const SourceFile& f = File(u"\\WINDOWS\\A.DLL");
  // The fault is handed to Read together with the request. The first three cases fail the first
  // request on the cache device; the last ignores its device argument and removes the media from
  // the file system instead.
  struct Case {
    const char* name;
    std::function<void(zvnt::FakeLowerDevice&)> fault;
    bool split;
  } cases[] = {
      {"read error", [](zvnt::FakeLowerDevice& d) { d.InjectResult(1, STATUS_IO_DEVICE_ERROR, 0); }, false},
      {"short read", [](zvnt::FakeLowerDevice& d) { d.InjectResult(1, STATUS_SUCCESS, 512); }, false},
      {"split part fails", [](zvnt::FakeLowerDevice& d) { d.InjectResult(1, STATUS_IO_DEVICE_ERROR, 0); }, true},
      {"media removed", [this](zvnt::FakeLowerDevice&) { fs->RemoveMedia(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Power saving rules out a split, so turning it off is what lets the split case divide its
    // read. That case also asks for 65536 bytes instead of 8192, to leave enough for two parts.
    manager->PowerSave = !c.split;
    const ULONG length = c.split ? 65'536 : 8192;
    ReadOutcome out = Read(f, 0, length, 0, c.fault);
    EXPECT_EQ(out.Status, STATUS_SUCCESS);
    EXPECT_EQ(out.Bytes, Slice(f.Bytes, 0, length));
    // The fallback forwards the original request one time. In the split case the source may
    // already have read its share, which is why the last source request is the one that must have
    // the full length.
    EXPECT_EQ(out.Forwards, 1);
    EXPECT_EQ(out.CacheReads, 0);
    ASSERT_FALSE(out.SourceRequests.empty());
    EXPECT_EQ(out.SourceRequests.back().Length, length);  // once, whole
  }
  // 0xC0000185 is STATUS_IO_DEVICE_ERROR, injected in two of the cases. The text adds up over the
  // loop, so both have to be in it by now.
  EXPECT_GE(Count("CDataCacheVolume:ReadCompletionRoutine: Cache read error (0xC0000185)"), 2);
}

TEST_F(CacheVolume, AFileOfTheSameNameHashIsFoundByItsIdInSortedAndScannedTables) {
  for (ULONG flags : {zv::CF_SORTED, 0u}) {
    SCOPED_TRACE(flags);
    // Two names whose units fold to the same hash.
    files = {{u"\\AAAAX", 21, 0x01D9000000000021, zv::test::Pattern(3000, 21)},
             {u"\\XAAAA", 22, 0x01D9000000000022, zv::test::Pattern(3000, 22)},
             {u"\\ZZ", 23, 0x01D9000000000023, zv::test::Pattern(3000, 23)}};
    // Guards the test's own premise: if the hash changed and these names no longer collided, the
    // reads below would pass without trying the lookup past an equal hash.
    ASSERT_EQ(zv::test::NameHashOf(files[0].Name), zv::test::NameHashOf(files[1].Name));
    Install(zv::test::BuildCacheImage(files, flags));
    ASSERT_TRUE(LoadCache());
    manager->PowerSave = true;
    for (const SourceFile& f : files) {
      // 3072 is 3000 rounded up to whole sectors. The three files have different patterns, so a
      // row picked by hash alone would show as wrong bytes.
      ReadOutcome out = Read(f, 0, 3072);
      EXPECT_EQ(out.Bytes, Slice(f.Bytes, 0, 3000));
      EXPECT_EQ(out.CacheReads, 1);
    }
    // Name, time and contents stay equal to a cached file and the id alone differs, so a cache
    // read here would mean that the id was not compared.
    SourceFile stranger = files[0];
    stranger.FileId = 99;  // same name, another file
    EXPECT_EQ(Read(stranger, 0, 3072).CacheReads, 0);
    cache->ReleaseSlot(true);
  }
}

// File indexes and names repeat from one volume to another: a row serves only the file on its own drive, in
// sorted and scanned tables, past a row of another drive.
TEST_F(CacheVolume, ARowServesOnlyTheFileOnItsOwnDrive) {
  for (ULONG flags : {zv::CF_SORTED, 0u}) {
    SCOPED_TRACE(flags);
    // The same name, index, time and size on two drives.
    files = {{u"\\TWIN.DAT", 31, 0x01D9000000000031, zv::test::Pattern(3000, 31), 0, u'T'},
             {u"\\TWIN.DAT", 31, 0x01D9000000000031, zv::test::Pattern(3000, 32), 0, u'S'}};
    Install(zv::test::BuildCacheImage(files, flags));
    ASSERT_TRUE(LoadCache());
    manager->PowerSave = true;
    for (const SourceFile& f : files) {
      // The manager answers for the drive the source is on, so it has to be set before the read
      // looks up its row.
      manager->SourceDrive = f.Drive;
      ReadOutcome out = Read(f, 0, 3072);
      EXPECT_EQ(out.Bytes, Slice(f.Bytes, 0, 3000)) << "drive " << char(f.Drive);
      EXPECT_EQ(out.CacheReads, 1);
    }
    for (WCHAR drive : {u'U', WCHAR(0)}) {
      manager->SourceDrive = drive;  // a drive no row names, a drive not known
      EXPECT_EQ(Read(files[0], 0, 3072).CacheReads, 0) << "drive " << int(drive);
    }
    cache->ReleaseSlot(true);
  }
}

TEST_F(CacheVolume, AFailedDirectoryWriteIsRetriedAtTheNextUpdate) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  // Disabling changes the entry in memory and marks its block; writing it is left to
  // UpdateDirectory.
  cache->DisableEntryCaching(cache->Entry(2));
  // Fails the first write from here on, so the first update meets the error and the second goes
  // through.
  fs->Fail(FakeCacheFileSystem::Call::Write, 1, STATUS_IO_DEVICE_ERROR);
  cache->UpdateDirectory();
  EXPECT_EQ(Count("CDataCacheVolume::UpdateDirectory: Cannot update (0xC0000185) (offset=0, length=512)"), 1);
  EXPECT_NE(EntryOnDisk(2).LastWriteTime, 0u);
  // Nothing is disabled again in between: the block has to stay marked after the failed write, or
  // this call would find no work. A state of 0 afterwards shows that the mark is gone.
  cache->UpdateDirectory();
  EXPECT_EQ(EntryOnDisk(2).LastWriteTime, 0u);
  EXPECT_EQ(cache->DirtyBlocks().State(0), 0u);
}

TEST_F(CacheVolume, ALoadIsKnownByTheKeyItWasGivenAndAFreeSlotByNone) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  EXPECT_EQ(cache->CacheKey(), lastKey);
  cache->ReleaseSlot(true);
  // Releasing must put the free key back, and the same object must then accept another load.
  EXPECT_EQ(cache->CacheKey(), FREE_CACHE_KEY);
  ASSERT_TRUE(LoadCache());
  EXPECT_EQ(cache->CacheKey(), lastKey);
}

TEST_F(CacheVolume, AnOldRootLevelFileIsMovedIntoTheFolderAndLoaded) {
  InstallFiles();
  // Takes a copy of the image's bytes, since the file system that holds them is replaced on the
  // next line.
  auto node = fs->Find(kVolumeName + kCachePath)->Bytes;
  fs = std::make_unique<FakeCacheFileSystem>(disk->Device());
  fs->AddFile(kVolumeName + kLegacyName, node);
  // The three objects are rebuilt in this order because the manager is made on the file system and
  // the cache on the manager.
  manager = std::make_unique<zv::test::FakeCacheManager>(*fs);
  manager->Table.AddItem(disk->Device(), VF_CACHE_FILE, 1, u"CACHE", kVolumeName);
  cache = std::make_unique<CDataCacheVolume>(*manager);
  ASSERT_TRUE(LoadCache());
  EXPECT_EQ(fs->Find(kVolumeName + kLegacyName), nullptr);
  EXPECT_NE(fs->Find(kVolumeName + kCachePath), nullptr);
  // Only the old file was added to the new file system, so the load itself must have made the
  // folder.
  EXPECT_NE(fs->Find(kVolumeName + u"\\ZENVARO"), nullptr);
}

TEST_F(CacheVolume, WithoutAnyCacheFileTheVolumeLosesItsCacheFileFlagQuietly) {
  InstallFiles();
  fs = std::make_unique<FakeCacheFileSystem>(disk->Device());
  manager = std::make_unique<zv::test::FakeCacheManager>(*fs);
  // The row claims a cache file that the new, empty file system does not have; the failed load
  // must take that claim back.
  manager->Table.AddItem(disk->Device(), VF_CACHE_FILE, 1, u"CACHE", kVolumeName);
  cache = std::make_unique<CDataCacheVolume>(*manager);
  EXPECT_FALSE(LoadCache());
  EXPECT_EQ(VolumeFlags() & VF_CACHE_FILE, 0u);
  EXPECT_EQ(Count("CDataCacheVolume:LdOpenMainHandle: No cache file found"), 1);
  // A missing file is a normal outcome and must not be logged as a failed open.
  EXPECT_EQ(Count("Cannot open"), 0);
}

TEST_F(CacheVolume, AFastReadFromRamCopiesOnlyTheFilesOwnBytes) {
  InstallFiles(zv::CF_SORTED | zv::CF_MEMORY);
  ASSERT_TRUE(LoadCache());
  ASSERT_TRUE(cache->IsMemoryCache());
  const SourceFile& f = File(u"\\APPS\\C.DAT");  // 5000 bytes, the next file's copy right behind it
  zvnt::FakeLowerDevice sourceDisk(f.Bytes);
  zv::test::SourceVolume source(sourceDisk.Device());
  zv::test::Stream stream{static_cast<LONGLONG>(f.Bytes.size())};
  stream.Header.IsFastIoPossible = FastIoIsPossible;
  stream.File.Flags |= FO_SYNCHRONOUS_IO;
  CFileEntry* entry = storage->fdAllocItem(&stream.File);
  // Name hash, file id and write time have to match the cached row, or FindCachePositions would
  // leave the entry without a position.
  entry->SetIdentity(zv::test::NameHashOf(f.Name), f.FileId, f.LastWriteTime, 5000, 7, 0x0101);
  CDataCacheVolume* slots[CACHE_SLOTS] = {cache.get(), nullptr, nullptr, nullptr};
  FindCachePositions(slots, roundRobin, entry);
  ASSERT_TRUE(entry->IsCached());
  ASSERT_TRUE(entry->HasState(FE_IN_MEMORY_CACHE));

  std::vector<BYTE> buffer(8192, 0xEE);
  IO_STATUS_BLOCK iosb{};
  // The read starts at 4000 and asks for 8192 bytes, but the file ends at 5000, so 1000 bytes are
  // copied. The rest of the buffer must keep its 0xEE filling; anything else there would come from
  // the next file's copy.
  ASSERT_TRUE(cache->FastReadData(&source, entry, &stream.File, 4000, 8192, buffer.data(), &iosb));
  EXPECT_EQ(iosb.Information, 1000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, f.Bytes.begin() + 4000));
  EXPECT_TRUE(std::all_of(buffer.begin() + 1000, buffer.end(), [](BYTE b) { return b == 0xEE; }));
  // The file object is synchronous, so the read also moves its position to 4000 + 1000.
  EXPECT_EQ(stream.File.CurrentByteOffset.QuadPart, 5000);
  EXPECT_EQ(source.CacheBytes.load(), 1000u);
  EXPECT_FALSE(cache->FastReadData(&source, entry, &stream.File, 5000, 10, buffer.data(), &iosb));  // at the end

  // The normal path serves it from RAM too, with no device read.
  stream.File.CurrentByteOffset.QuadPart = 0;
  entry->ReleaseRef();
  manager->PowerSave = true;
  ReadOutcome out = Read(f, 0, 5120);
  EXPECT_EQ(out.Bytes, f.Bytes);
  EXPECT_TRUE(disk->Requests().empty());
}

TEST_F(CacheVolume, ReleaseWaitsForReadersAndRefusesNewOnes) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  // This reference stands for a reader still at work and is what holds up the release on the other
  // thread.
  ASSERT_TRUE(cache->Acquire());
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    cache->ReleaseSlot(true);
    released = true;
  });
  // Waits in real time, up to about ten seconds, for the releaser to mark the slot as not loaded.
  // Testing Acquire before that could still succeed and add a reference.
  for (int i = 0; i < 10000 && cache->Loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(cache->Loaded());
  EXPECT_FALSE(cache->Acquire());
  clock.AdvanceMs(30);
  EXPECT_FALSE(released.load());
  cache->Release();
  // The test's clock moves only when told to, so it is pushed on in each turn for a releaser that
  // waits by it.
  for (int i = 0; i < 10000 && !released; ++i) {
    clock.AdvanceMs(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  releaser.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(cache->References(), 0);
  EXPECT_EQ(fs->OpenHandles(), 0u);
}

}  // namespace
