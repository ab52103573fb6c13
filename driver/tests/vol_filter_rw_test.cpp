// Reads, changes, file-system controls and removals through the volume filters over two hostfs volumes.
#include <atomic>
#include <fstream>
#include <cstring>
#include <thread>

#include "driver/fast_io_table.h"
#include "driver/full_mem_cache.h"
#include "driver/scramble_table.h"
#include "driver/tests/vol_filter_world.h"
#include "driver/vol_filter_link.h"
#include "platform/nt/hostfs/hostfs.h"

namespace {

using zv::test::ReadResult;
using zv::test::SourceFile;
using zv::test::LoadedCacheWorld;
using zv::test::VolumeFilterWorld;
using zv::test::WriteHostFile;

// Adds removal, rename and delete requests to a world whose cache is already loaded, so a source
// file can be expected to be cached right after its first open.
class VolumeFilterReadWrite : public LoadedCacheWorld {
 public:
  // Fills in just the two function codes and sends the request straight to the filter, without a
  // device really being removed.
  NTSTATUS Pnp(VolumeFilterContext* volume, UCHAR minor) {
    return Send(volume, [&](PIO_STACK_LOCATION s) {
      s->MajorFunction = IRP_MJ_PNP;
      s->MinorFunction = minor;
    });
  }
  NTSTATUS Rename(HANDLE handle, const std::u16string& to, bool replace = false) {
    // The buffer starts zeroed, so the root directory handle stays null and a bare name renames
    // the file within its folder. The name has no terminator and its length is in bytes: MOVED.DLL
    // gives 18.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + to.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->FileNameLength = static_cast<ULONG>(to.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, to.data(), info->FileNameLength);
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  }
  // Marks the file for deletion through the open handle; the handle itself stays usable, which the
  // tests need for the read that follows.
  NTSTATUS Delete(HANDLE handle) {
    FILE_DISPOSITION_INFORMATION info{TRUE};
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(handle, &iosb, &info, sizeof info, FileDispositionInformation);
  }
};

TEST_F(VolumeFilterReadWrite, APagingReadOfACachedFileIsServedFromTheCacheWithTheSourceBytes) {
  HANDLE a = Open(kSource, files[0].Name);
  // Without this check a read from the source would return the same bytes, and the test would
  // prove little about the cache.
  ASSERT_TRUE(EntryOf(a)->IsCached());
  const ReadResult r = PagingRead(source, a, 4096, 32768);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Bytes, Slice(files[0], 4096, 32768));
  EXPECT_EQ(CacheReads(), 1u);
  // The entry keeps a note of where its reads were served from, so both flags can be checked after
  // the read.
  EXPECT_TRUE(EntryOf(a)->Flags() & FE_OP_READ_FROM_CACHE);
  EXPECT_TRUE(EntryOf(a)->Flags() & FE_IN_JOURNAL);

  // A buffered read never reaches the cache.
  char bytes[100];
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  ASSERT_EQ(ZwReadFile(a, nullptr, nullptr, nullptr, &iosb, bytes, sizeof bytes, &at, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(CacheReads(), 1u);

  // With caching off the same read goes to the source volume, counted there.
  caches->Manager().SetCaching(false);
  EXPECT_EQ(PagingRead(source, a, 0, 4096).Bytes, Slice(files[0], 0, 4096));
  EXPECT_EQ(CacheReads(), 1u);
  // The bytes are the same from either side, so the flag and the unchanged counter are what show
  // that the source served this read.
  EXPECT_TRUE(EntryOf(a)->Flags() & FE_OP_READ_FROM_SOURCE);
}

TEST_F(VolumeFilterReadWrite, AChangeOfACachedFileStopsItsCachingBeforeTheNextRead) {
  struct Change {
    const char* what;
    // The flag that the change must leave on the entry.
    ULONG operation;
    // Takes the fixture as an argument so that a change can use its Rename and Delete helpers.
    std::function<NTSTATUS(VolumeFilterReadWrite&, HANDLE)> apply;
  };
  const std::vector<Change> changes = {
      {"write", FE_OP_WRITE,
       [](VolumeFilterReadWrite&, HANDLE h) {
         char bytes[512] = {'N', 'E', 'W'};
         IO_STATUS_BLOCK iosb{};
         LARGE_INTEGER at{};
         return ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, bytes, sizeof bytes, &at, nullptr);
       }},
      {"truncate", FE_OP_END_OF_FILE,
       [](VolumeFilterReadWrite&, HANDLE h) {
         FILE_END_OF_FILE_INFORMATION eof{};
         // Keeps two pages, so the read of the first page that follows the change still lies
         // within the file.
         eof.EndOfFile.QuadPart = 8192;
         IO_STATUS_BLOCK iosb{};
         return ZwSetInformationFile(h, &iosb, &eof, sizeof eof, FileEndOfFileInformation);
       }},
      {"rename", FE_OP_RENAME, [](VolumeFilterReadWrite& t, HANDLE h) { return t.Rename(h, u"MOVED.DLL"); }},
      {"delete", FE_OP_DELETE, [](VolumeFilterReadWrite& t, HANDLE h) { return t.Delete(h); }},
      {"delete at once", FE_OP_DELETE,
       [](VolumeFilterReadWrite&, HANDLE h) {
         FILE_DISPOSITION_INFORMATION_EX info{FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS};
         IO_STATUS_BLOCK iosb{};
         return ZwSetInformationFile(h, &iosb, &info, sizeof info, FileDispositionInformationEx);
       }},
  };
  // Each change spoils the file it is made to, so it gets a file of its own, files[i + 1]. Five
  // changes therefore need at least six files.
  ASSERT_LE(changes.size() + 1, files.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    SCOPED_TRACE(change.what);
    HANDLE a = Open(kSource, files[i + 1].Name, GENERIC_READ | GENERIC_WRITE | DELETE);
    // The reference is held across the change. Afterwards a lookup finds nothing, yet the flags of
    // this very entry are what the test has to read.
    CFileEntry* entry = storage->fdLookupItem(FileOf(a));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->IsCached());
    const ULONGLONG served = CacheReads();
    ASSERT_EQ(change.apply(*this, a), STATUS_SUCCESS);
    EXPECT_FALSE(entry->IsCached());
    EXPECT_TRUE(entry->Flags() & change.operation);
    EXPECT_EQ(EntryOf(a), nullptr) << "the file is tracked again only after its next open";
    const ReadResult r = PagingRead(source, a, 0, 4096);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    // The counter has not moved since before the change, so the read succeeded without any stale
    // byte from the cache.
    EXPECT_EQ(CacheReads(), served);
    // Only the write puts known new bytes at the start of the file; for the other changes the
    // status and the counter are enough.
    if (change.operation == FE_OP_WRITE) {
      EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.begin() + 3), "NEW");
    }
    entry->ReleaseRef();
    Close(a);
  }
}

TEST_F(VolumeFilterReadWrite, AChangeUnderneathTheFilterStopsCachingOfTheOpenFileAsAWriteDoes) {
  HANDLE a = Open(kSource, files[0].Name);
  CFileEntry* entry = storage->fdLookupItem(FileOf(a));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->IsCached());
  ASSERT_EQ(PagingRead(source, a, 0, 4096).Bytes, Slice(files[0], 0, 4096));
  const ULONGLONG served = CacheReads();
  ASSERT_EQ(served, 1u);

  // The file changes in place, without passing the filter.
  std::vector<BYTE> changed = files[0].Bytes;
  // Same length, different first bytes: neither size nor name gives the change away, so the filter
  // has to be told of it.
  std::memcpy(changed.data(), "NEW", 3);
  WriteHostFile(volumes->Folder(kSource) + zv::test::PosixPath(files[0].Name), changed);

  // A file is identified by volume serial number and file ID together. These two calls each get
  // one of the pair wrong and must leave the entry cached.
  EXPECT_FALSE(CEVolFilterDevice::RegisterChangeBehind(source->Vsn + 1, files[0].FileId)) << "another volume";
  EXPECT_FALSE(CEVolFilterDevice::RegisterChangeBehind(source->Vsn, files[1].FileId)) << "a file not open";
  EXPECT_TRUE(entry->IsCached());

  ASSERT_TRUE(CEVolFilterDevice::RegisterChangeBehind(source->Vsn, files[0].FileId));
  EXPECT_FALSE(entry->IsCached());
  // The report carries no detail of what happened, so the change is recorded in the same way as a
  // write through the filter.
  EXPECT_TRUE(entry->Flags() & FE_OP_WRITE);
  EXPECT_TRUE(entry->Flags() & FE_IN_JOURNAL);
  EXPECT_EQ(EntryOf(a), nullptr) << "the file is tracked again only after its next open";
  EXPECT_FALSE(CEVolFilterDevice::RegisterChangeBehind(source->Vsn, files[0].FileId)) << "already let go of";

  const ReadResult r = PagingRead(source, a, 0, 4096);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  // Reading the new bytes shows that the read went down to the changed host file.
  EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.begin() + 3), "NEW");
  EXPECT_EQ(CacheReads(), served);
  entry->ReleaseRef();
  Close(a);
}

TEST_F(VolumeFilterReadWrite, LostChangesUnderneathStopCachingOfEveryFileOpenOnTheVolume) {
  HANDLE a = Open(kSource, files[0].Name);
  HANDLE b = Open(kSource, files[1].Name);
  ASSERT_TRUE(EntryOf(a)->IsCached());
  ASSERT_TRUE(EntryOf(b)->IsCached());
  // The result is the number of files let go of: 0 for a serial number that matches no volume
  // here, then 2 for a and b, then 0 because nothing is tracked any more.
  EXPECT_EQ(CEVolFilterDevice::RegisterVolumeChangeBehind(source->Vsn + 1), 0u) << "another volume";
  EXPECT_NE(EntryOf(a), nullptr);

  EXPECT_EQ(CEVolFilterDevice::RegisterVolumeChangeBehind(source->Vsn), 2u);
  EXPECT_EQ(EntryOf(a), nullptr);
  EXPECT_EQ(EntryOf(b), nullptr);
  EXPECT_EQ(CEVolFilterDevice::RegisterVolumeChangeBehind(source->Vsn), 0u);
  const ULONGLONG served = CacheReads();
  EXPECT_EQ(PagingRead(source, b, 0, 4096).Bytes, Slice(files[1], 0, 4096));
  EXPECT_EQ(CacheReads(), served) << "read from the source";
  Close(a);
  Close(b);
}

TEST_F(VolumeFilterReadWrite, TimeChangesAndExclusiveLocksAreNotedWithoutStoppingTracking) {
  HANDLE a = Open(kSource, files[0].Name, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK iosb{};
  // The remaining times stay 0, which asks for no change, so the -1 is the one value the filter
  // has to judge.
  basic.LastWriteTime.QuadPart = -1;
  ASSERT_EQ(ZwSetInformationFile(a, &iosb, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_FALSE(EntryOf(a)->Flags() & FE_OP_TIME_OR_LOCK) << "a time of -1 sets nothing";
  // A real time, counted in units of 100 nanoseconds since 1601; it falls in 2019.
  basic.LastWriteTime.QuadPart = 132'000'000'000'000'000;
  ASSERT_EQ(ZwSetInformationFile(a, &iosb, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
  // Unlike a write, a change of time leaves the content alone, so the entry must survive it.
  ASSERT_NE(EntryOf(a), nullptr);
  EXPECT_TRUE(EntryOf(a)->Flags() & FE_OP_TIME_OR_LOCK);
}

TEST_F(VolumeFilterReadWrite, RenamingOrDeletingTheCacheFileReleasesTheCacheAndAFailedRenameBringsItBack) {
  HANDLE c = Open(kCache, CachePath(), GENERIC_READ | DELETE);
  // The name is taken: the rename fails, and the cache comes back.
  WriteHostFile(volumes->Folder(kCache) + "/ZENVARO/TAKEN.DAT", {1, 2, 3});
  // Replacing is off by default in Rename, so the taken name makes the file system refuse after
  // the filter has already acted.
  ASSERT_NE(Rename(c, u"TAKEN.DAT"), STATUS_SUCCESS);
  caches->Manager().PostBarrier();
  EXPECT_TRUE(Eventually([&] { return CacheLoaded(); }));

  ASSERT_EQ(Rename(c, u"GONE.DAT"), STATUS_SUCCESS);
  // No barrier before this check, because the file must be free by the time the renaming program
  // continues.
  EXPECT_FALSE(CacheLoaded()) << "released before the rename returned";
  VolumeItemRef item = volumeTable.FindItem(cacheVolume->OwnDevice);
  ASSERT_TRUE(item);
  // The file no longer bears the name by which it is known as the cache file, so the volume loses
  // its mark as well.
  EXPECT_FALSE(item->StateFlags() & VF_CACHE_FILE);
}

TEST_F(VolumeFilterReadWrite, ARemovalQueryReleasesTheCacheWithinTheWaitAndItsCancelBringsItBack) {
  const auto start = std::chrono::steady_clock::now();
  Pnp(cacheVolume, IRP_MN_QUERY_REMOVE_DEVICE);
  // The query waits for the release, and this bounds the wait: a release that hangs must not hold
  // up the removal for long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_FALSE(CacheLoaded());
  EXPECT_EQ(Count("CEVolFilterDevice:Pnp: IRP_MN_QUERY_REMOVE_DEVICE"), 1);
  Pnp(cacheVolume, IRP_MN_CANCEL_REMOVE_DEVICE);
  caches->Manager().PostBarrier();
  EXPECT_TRUE(CacheLoaded());
  // A minor code the filter has no case for is still accepted and merely noted.
  Pnp(cacheVolume, 0x40);
  EXPECT_EQ(Count("CEVolFilterDevice:Pnp: Unknown"), 1);
}

TEST_F(VolumeFilterReadWrite, ASurpriseRemovalOfTheCacheVolumeDuringReadsLosesNoReadAndNoByte) {
  HANDLE a = Open(kSource, files[0].Name);
  HANDLE b = Open(kSource, files[1].Name);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  // Each thread reads at least 8 rounds and goes on until told to stop, comparing every result
  // with the source bytes.
  auto reader = [&](HANDLE h, const SourceFile& f) {
    for (ULONG round = 0; !stop.load() || round < 8; ++round) {
      // Keeps two pages in reserve so that 8192 bytes always fit. For 40,960 bytes that is 10 - 2
      // = 8 offsets, the last at 28,672, and its read ends at 36,864. The file must have at least
      // three pages, or the divisor is zero or wraps.
      const ULONG offset = (round % static_cast<ULONG>(f.Bytes.size() / 4096 - 2)) * 4096;
      const ReadResult r = PagingRead(source, h, offset, 8192);
      if (r.Status != STATUS_SUCCESS || r.Bytes != Slice(f, offset, 8192)) {
        // Only the first wrong read is printed, since a broken switch could fail thousands of
        // rounds; the rest are just counted.
        if (wrong++ == 0) ADD_FAILURE() << std::hex << r.Status << " " << r.Bytes.size() << " at " << offset;
      }
      ++done;
    }
  };
  std::thread first(reader, a, std::cref(files[0]));
  std::thread second(reader, b, std::cref(files[1]));
  // Waits for some reads to finish, so that the removal arrives while both threads are busy.
  ASSERT_TRUE(Eventually([&] { return done.load() >= 4; }));
  Pnp(cacheVolume, IRP_MN_SURPRISE_REMOVAL);
  // A surprise removal tells of something that has already happened, so the release is allowed to
  // follow a little later.
  EXPECT_TRUE(Eventually([&] { return !CacheLoaded(); }));
  const int after = done.load();
  // Eight more completed reads after the cache is gone show that the source took over and that no
  // reader is stuck.
  EXPECT_TRUE(Eventually([&] { return done.load() >= after + 8; }));
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Count("CEVolFilterDevice:Pnp: IRP_MN_SURPRISE_REMOVAL"), 1);
}

TEST_F(VolumeFilterReadWrite, ContentChangingControlsStopCaching) {
  // Each function number is tried on a file of its own, because an entry that has lost its caching
  // would make the next check meaningless.
  const ULONG functions[] = {16, 49, 50, 209};
  for (size_t i = 0; i < std::size(functions); ++i) {
    const ULONG function = functions[i];
    SCOPED_TRACE(function);
    HANDLE a = Open(kSource, files[i + 1].Name);
    CFileEntry* entry = storage->fdLookupItem(FileOf(a));
    ASSERT_TRUE(entry->IsCached());
    // The result is not looked at: what counts here is what the filter recorded on the entry.
    Fsctl(source, a, function);
    EXPECT_FALSE(entry->IsCached());
    EXPECT_TRUE(entry->Flags() & FE_OP_CONTENT_REPLACED);
    entry->ReleaseRef();
    Close(a);
  }
  HANDLE a = Open(kSource, files[0].Name);
  Fsctl(source, a, 29);  // FSCTL_MOVE_FILE: the bytes stay
  ASSERT_NE(EntryOf(a), nullptr);
  EXPECT_TRUE(EntryOf(a)->IsCached());
}

}  // namespace

namespace {

// The cache is let go first, as the programs that write a cache file do: while loaded, it shares no writes.
class CacheFileThroughTheFilter : public VolumeFilterReadWrite {
 public:
  void SetUp() override {
    VolumeFilterReadWrite::SetUp();
    // A fatal failure in the base SetUp returns only from that call, so without this check the
    // code below would use managers that may not exist.
    if (!started) return;
    caches->Manager().PostReleaseAll();
    // The release is merely posted; the barrier makes sure it is done before a test opens the
    // cache file for writing.
    caches->Manager().PostBarrier();
  }
  // Reads the host file directly, past the filter, so it shows what really reached the disk. The
  // result is cut to the bytes read, so for a file shorter than the requested length its size is
  // the file's length.
  std::vector<BYTE> OnDisk(size_t length) {
    std::ifstream in(CachePosix(), std::ios::binary);
    std::vector<BYTE> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
  }
  // Hands back the byte count as well as the status, since the tests have to tell a write that
  // claims its full length from one that reports none.
  NTSTATUS WriteAt(HANDLE h, LONGLONG offset, BYTE* bytes, ULONG length, ULONG_PTR* written) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    const NTSTATUS status = ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, bytes, length, &at, nullptr);
    *written = iosb.Information;
    return status;
  }
};

TEST_F(CacheFileThroughTheFilter, WritesWhileAHandleThatGrewItIsOpenAreCompletedWithoutBeingWritten) {
  HANDLE grower = Open(kCache, CachePath(), GENERIC_READ | GENERIC_WRITE);
  HANDLE writer = Open(kCache, CachePath(), GENERIC_READ | GENERIC_WRITE);
  FILE_END_OF_FILE_INFORMATION eof{};
  IO_STATUS_BLOCK iosb{};
  const std::vector<BYTE> before = OnDisk(1 << 20);
  // Grows the file by 64 KiB, counting from the length that OnDisk found. This holds for a cache
  // file of up to 1 MiB, the most that was asked for.
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(before.size()) + 65536;
  ASSERT_EQ(ZwSetInformationFile(grower, &iosb, &eof, sizeof eof, FileEndOfFileInformation), STATUS_SUCCESS);
  EXPECT_EQ(cacheVolume->CacheExtenders.Count(), 1);

  std::vector<BYTE> mark(4096, 0xEE);
  ULONG_PTR written = 0;
  // The write comes through the other handle, which did not grow the file: the hold applies to the
  // cache file and not just to the handle that caused it.
  EXPECT_EQ(WriteAt(writer, 8192, mark.data(), 4096, &written), STATUS_SUCCESS);
  // The writer is told that its full length went out, so it carries on as if the write had been
  // made.
  EXPECT_EQ(written, 4096u);
  EXPECT_EQ(OnDisk(before.size()), before) << "nothing was written";
  EXPECT_EQ(WriteAt(writer, FILE_WRITE_TO_END_OF_FILE, mark.data(), 4096, &written), STATUS_SUCCESS);
  EXPECT_EQ(Count("CEVolFilterDevice:Write: Extending cache file by write to end"), 1);

  Close(grower);  // its cleanup ends the hold
  EXPECT_EQ(cacheVolume->CacheExtenders.Count(), 0);
  EXPECT_EQ(WriteAt(writer, 8192, mark.data(), 4096, &written), STATUS_SUCCESS);
  // Reads up to the end of the written page, 12,288 bytes, and compares the last 4096. The same
  // write that vanished before now arrives.
  const std::vector<BYTE> after = OnDisk(8192 + 4096);
  EXPECT_EQ(std::vector<BYTE>(after.begin() + 8192, after.end()), mark);
}

TEST_F(CacheFileThroughTheFilter, AReadOrWriteThatCannotBeSwitchedFailsRatherThanPassRawBytes) {
  HANDLE c = Open(kCache, CachePath(), GENERIC_READ | GENERIC_WRITE, true, FILE_NO_INTERMEDIATE_BUFFERING);
  ResetScrambleTable();  // the switch cannot tell plain from scrambled data now
  const std::vector<BYTE> before = OnDisk(4096);
  // Unbuffered transfers need an aligned buffer as well as an aligned length and offset; memory
  // from aligned_alloc is given back with free.
  std::unique_ptr<BYTE, decltype(&std::free)> buffer(static_cast<BYTE*>(std::aligned_alloc(4096, 4096)), &std::free);
  std::memset(buffer.get(), 0x5A, 4096);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  EXPECT_EQ(ZwReadFile(c, nullptr, nullptr, nullptr, &iosb, buffer.get(), 4096, &at, nullptr), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(iosb.Information, 0u);
  // Starts at 1 so that the 0 checked below must come from the failed write.
  ULONG_PTR written = 1;
  EXPECT_EQ(WriteAt(c, 0, buffer.get(), 4096, &written), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(written, 0u);
  // The refusal has to come before anything goes down to the disk, so the first page is unchanged.
  EXPECT_EQ(OnDisk(4096), before);
}

}  // namespace

namespace {

class MemoryCacheThroughTheFilter : public VolumeFilterWorld {
 protected:
  void SetUp() override {
    VolumeFilterWorld::SetUp();
    if (!started) return;
    WriteSources();
    InstallCache(zv::CF_SORTED | zv::CF_MEMORY);
    // Drives the prefetch by hand, one tick and one barrier at a time, until it reports its end.
    // The tests below rely on the RAM being filled.
    ASSERT_TRUE(Eventually([&] {
      caches->Manager().PrefetchTick();
      caches->Manager().PostBarrier();
      return Count("CDataCacheVolume:Prefetch: End") > 0;
    }));
  }
};

TEST_F(MemoryCacheThroughTheFilter, AWriteToTheCacheFileThatItDoesNotFollowIsNotServedFromOldRam) {
  // The cache is let go of with caching off, so that the file can be written while its copy in RAM
  // stays behind.
  caches->Manager().SetCaching(false);
  caches->Manager().PostReleaseAll();
  caches->Manager().PostBarrier();
  ASSERT_NE(CFullMemCache::Find(cacheVolume->OwnDevice), nullptr) << "the RAM is kept for the reload";

  HANDLE c = Open(kCache, CachePath(), GENERIC_READ | GENERIC_WRITE);
  std::vector<BYTE> mark(4096, 0xEE);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  // The place in the cache file where the first page of files[0] is kept, so a read of that source
  // file at offset 0 must come from here.
  at.QuadPart = static_cast<LONGLONG>(files[0].StartPage) * zv::test::kPage;
  ASSERT_EQ(ZwWriteFile(c, nullptr, nullptr, nullptr, &iosb, mark.data(), 4096, &at, nullptr), STATUS_SUCCESS);
  // Closed before the reload, because the loaded cache does not share its file with a writer.
  Close(c);

  caches->Manager().SetCaching(true);
  caches->Manager().LoadAllCaches();
  caches->Manager().PostBarrier();
  ASSERT_TRUE(CacheLoaded());
  HANDLE a = Open(kSource, files[0].Name);
  ASSERT_TRUE(EntryOf(a)->IsCached());
  const ReadResult r = PagingRead(source, a, 0, 4096);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  // The mark differs from the source file's own bytes, so it can come neither from the source nor
  // from RAM filled before the write.
  EXPECT_EQ(r.Bytes, mark) << "the memory cache serves what its file holds";
}

// The driver's fast-I/O table on its filters, with the read source the driver's start gives it.
class FastReadsThroughTheFilter : public MemoryCacheThroughTheFilter {
 protected:
  void SetUp() override {
    MemoryCacheThroughTheFilter::SetUp();
    if (!started) return;
    table = CreateFastIoTable();
    ASSERT_NE(table, nullptr);
    // From here on, reads through the driver's filters are offered to this table first; TearDown
    // must put the fixture's own table back.
    driverObject->FastIoDispatch = table;
    SetFastIoPeers(true, storage, &ReadSourceOfFilter);
  }
  void TearDown() override {
    // The table is null if SetUp stopped early. Otherwise the peers are cleared and the old
    // dispatch restored before the deletion, so nothing still points to the table when it goes.
    if (table != nullptr) {
      SetFastIoPeers(true, nullptr, nullptr);
      driverObject->FastIoDispatch = &fastIo;
      DeleteFastIoTable(table);
    }
    // Faults that no read used up stay armed on the volume, so they are cleared before it is taken
    // down.
    zvnt::hostfs::ClearFaults(kSource);
    MemoryCacheThroughTheFilter::TearDown();
  }
  void FailSourceReads() {
    // Arms a fault for each of the next 16 reads, so a read that slips through to the source fails
    // instead of quietly returning the right bytes.
    for (ULONG nth = 1; nth <= 16; ++nth) {
      ASSERT_EQ(zvnt::hostfs::InjectFault(kSource, zvnt::hostfs::FaultOp::Read, nth, STATUS_IO_DEVICE_ERROR, 0),
                STATUS_SUCCESS);
    }
  }
  // A buffered read at the file's position, as a program's read of a synchronous handle.
  ReadResult ReadOn(HANDLE handle, ULONG length) {
    std::vector<BYTE> buffer(length);
    IO_STATUS_BLOCK iosb{};
    // The null offset means the handle's current position, which exists only for handles opened
    // for synchronous use; a successful read moves it on.
    const NTSTATUS status =
        ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer.data(), length, nullptr, nullptr);
    buffer.resize(NT_SUCCESS(status) ? iosb.Information : 0);
    return {status, buffer};
  }
  FAST_IO_DISPATCH* table = nullptr;
};

TEST_F(FastReadsThroughTheFilter, ABufferedReadOfAMemoryCachedFileIsServedFastFromRam) {
  HANDLE a = Open(kSource, files[0].Name);
  ASSERT_TRUE(EntryOf(a)->IsCached());
  FailSourceReads();  // a packet to the file system would fail: only the fast read gives these bytes
  const ULONGLONG served = CacheReads();
  const ReadResult first = ReadOn(a, 5000);
  const ReadResult second = ReadOn(a, 5000);  // from where the first left the position
  ASSERT_EQ(first.Status, STATUS_SUCCESS);
  ASSERT_EQ(second.Status, STATUS_SUCCESS);
  EXPECT_TRUE(first.Bytes == Slice(files[0], 0, 5000));
  // The second read covers bytes 5000 to 9999. It starts inside a page and crosses the boundary at
  // 8192, so neither end is aligned.
  EXPECT_TRUE(second.Bytes == Slice(files[0], 5000, 5000));
  // One count for each call, however many pages it touches.
  EXPECT_EQ(CacheReads() - served, 2u);
}

TEST_F(FastReadsThroughTheFilter, ADeclinedFastReadFallsBackToThePacketWithTheSameBytes) {
  HANDLE a = Open(kSource, files[1].Name);
  HANDLE b = Open(kSource, files[2].Name);
  // The first case turns caching off for everything, the second spoils a single file while caching
  // stays on.
  const struct {
    const char* name;
    HANDLE handle;
    std::function<void()> decline;
  } cases[] = {
      {"caching off", a, [&] { caches->Manager().SetCaching(false); }},
      {"the file changed", b, [&] { EntryOf(b)->RegisterOperation(FE_OP_WRITE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs after both files were opened and tracked, so the read path itself must notice the
    // refusal, not the open.
    c.decline();
    const ULONGLONG served = CacheReads();
    const ReadResult r = ReadOn(c.handle, 3000);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(CacheReads(), served) << "no byte of the cache";
    const size_t index = c.handle == a ? 1 : 2;
    EXPECT_TRUE(r.Bytes == Slice(files[index], 0, 3000));
    // Turned on again so that the second case is declined for its own change and not for the first
    // case's setting.
    caches->Manager().SetCaching(true);
  }
}

}  // namespace
