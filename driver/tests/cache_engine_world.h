// The caches on the kernel model for real: a source volume and a cache volume of hostfs on temporary folders,
// each under a stand-in of the volume filter; a cache file written by the cache-file class with copies of some
// source files; the driver's caches, the change journal and the volume table put together as the driver does;
// and paging reads of source files through the filter.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/change_journal.h"
#include "driver/driver_caches.h"
#include "driver/tests/host_files.h"
#include "driver/tests/cache_image.h"
#include "driver/tests/identified_entry.h"
#include "driver/tests/crafted_cache_files.h"
#include "driver/tests/drive_link.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/journal_fixture.h"
#include "driver/tests/stand_in_volume_filter.h"
#include "driver/volume_info.h"
#include "platform/base/posix_file_facts.h"
#include "platform/nt/create_file.h"
#include "platform/nt/file_requests.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/physical_memory.h"
#include "platform/nt/registry_store.h"
#include "testsupport/temp_dir.h"

namespace zv::test {

inline const std::u16string kSourceVolume = u"\\Device\\ZvSource";
inline const std::u16string kCacheVolume = u"\\Device\\ZvCache";
// Only a broken engine makes a test wait this long.
inline constexpr auto kEnginePatience = std::chrono::seconds(60);

struct PagingRead {
  NTSTATUS Status;
  std::vector<BYTE> Bytes;
};

// A source file open through the filter, with its entry as the volume filter keeps it.
struct OpenSource {
  HANDLE Handle = nullptr;
  PFILE_OBJECT File = nullptr;
  CFileEntry* Entry = nullptr;
};

class CacheEngineWorld : public DriverFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root-owned cache files load";
    DriverFixture::SetUp();
    ASSERT_TRUE(machine.AddRange(zvnt::PhysicalKind::ManagedRam, 1 << 20, 256 << 20));
    ASSERT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS);
    ASSERT_EQ(zvnt::hostfs::MountVolume(sourceDir.path(), kSourceVolume), STATUS_SUCCESS);
    ASSERT_EQ(zvnt::hostfs::MountVolume(cacheDir.path(), kCacheVolume), STATUS_SUCCESS);
    sourceDrive = std::make_unique<DriveLink>(kSourceDrive, kSourceVolume);
    ASSERT_TRUE(sourceDrive->Made());
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
    driver = zvnt::CreateDriverObject(u"\\Driver\\StandInFilter");
    source = std::make_unique<StandInVolumeFilter>(driver, kSourceVolume, *storage);
    cacheVolume = std::make_unique<StandInVolumeFilter>(driver, kCacheVolume, *storage);
    filters.Add(source.get());
    filters.Add(cacheVolume.get());
    sourceHint = static_cast<USHORT>(table.AddItem(source->FilterDevice(), 0, 0x5000, u"SOURCE", kSourceVolume));
    table.AddItem(cacheVolume->FilterDevice(), VF_CACHE_FILE, 0xCAC8E, u"CACHE", kCacheVolume);
    journal = std::make_unique<CChangeJournal>(table, kept, journalLink);
    ASSERT_TRUE(journal->Initialize());
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    StopCaches();
    for (OpenSource& open : opens) Close(open);
    opens.clear();
    journal.reset();
    cacheVolume.reset();
    // The drive letter lookups registered for name changes of the source volume: its going ends them.
    table.RemoveItem(source->FilterDevice());
    source.reset();
    sourceDrive.reset();
    EXPECT_EQ(zvnt::hostfs::DismountVolume(kSourceVolume), STATUS_SUCCESS);
    EXPECT_EQ(zvnt::hostfs::DismountVolume(kCacheVolume), STATUS_SUCCESS);
    EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
    COpenFilesStorage::Destroy(storage);
    ObDereferenceObject(driver);
    DriverFixture::TearDown();
  }

  // The source files, written to the source volume; `Files` gets their identity as the file system gives it.
  void WriteSources() {
    files = {{u"\\WINDOWS\\A.DLL", 0, 0, Pattern(70'000, 1)},
             {u"\\WINDOWS\\B.EXE", 0, 0, Pattern(300'000, 2)},
             {u"\\APPS\\C.DAT", 0, 0, Pattern(5'000, 3)},
             {u"\\APPS\\D.DAT", 0, 0, Pattern(4'096, 4)}};
    for (SourceFile& f : files) {
      WriteHostFile(sourceDir.path() + PosixPath(f.Name), f.Bytes);
      struct stat st {};
      ASSERT_EQ(::stat((sourceDir.path() + PosixPath(f.Name)).c_str(), &st), 0);
      f.FileId = st.st_ino;
      f.LastWriteTime = zv::FileTimeTicksOf(st.st_mtim);
    }
    uncached = {u"\\APPS\\E.TXT", 0, 0, Pattern(9'000, 5)};
    WriteHostFile(sourceDir.path() + PosixPath(uncached.Name), uncached.Bytes);
  }
  // The cache file with copies of the source files, where the driver looks for it, root's and not writable by
  // others.
  void WriteCacheFile(ULONG flags = zv::CF_SORTED) {
    std::vector<SourceFile> copies = files;
    image = BuildCacheImage(copies, flags);
    for (const SourceFile& c : copies) Find(c.Name).StartPage = c.StartPage;
    InstallCacheImage(image);
  }
  void InstallCacheImage(const std::vector<BYTE>& bytes, const CacheFileWriters& writers = kRootWriters) {
    WriteHostFile(CacheFilePosix(), bytes);
    const std::string folder = cacheDir / "ZENVARO";
    ASSERT_EQ(::chown(CacheFilePosix().c_str(), writers.FileOwner, writers.FileGroup), 0);
    ASSERT_EQ(::chmod(CacheFilePosix().c_str(), writers.FileMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), writers.FolderOwner, writers.FolderGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), writers.FolderMode), 0);
  }
  std::string CacheFilePosix() { return cacheDir.path() + PosixPath(std::u16string(FormatCachePath(0, 0).View())); }
  std::vector<BYTE> CacheFileOnDisk() { return ReadHostFile(CacheFilePosix()); }

  // The driver's caches, as the control device makes them at start-up.
  void StartCaches(ULONG adminGroup = NO_ADMIN_GROUP) {
    caches = std::make_unique<CDriverCaches>(
        DriverCachesSetup{table, filters, filters, *journal, nullptr, adminGroup});
    journalLink.Use(caches.get());
    ASSERT_TRUE(caches->Initialize());
    source->ServeFrom(caches.get());
    cacheVolume->ServeFrom(caches.get());
  }
  void StopCaches() {
    source->ServeFrom(nullptr);
    cacheVolume->ServeFrom(nullptr);
    journalLink.Use(nullptr);
    caches.reset();
  }
  // The cache volume was mounted: its cache loads on the manager's worker.
  void MountCache() {
    caches->Manager().PostMount(cacheVolume->FilterDevice(), MountMode::Mount);
    Settle();
  }
  void Settle() { caches->Manager().PostBarrier(60'000); }
  bool CacheLoaded() {
    VolumeItemRef item = table.FindItem(cacheVolume->FilterDevice());
    return item && (item->StateFlags() & VF_CACHE_LOADED);
  }

  // Opens a source file as an application does, through the filter, and gives it its entry as the volume
  // filter does after an open: identity from the file system, positions in the loaded caches.
  OpenSource& Open(const std::u16string& name) {
    OpenSource open;
    std::u16string full = kSourceVolume + name;
    UNICODE_STRING text{static_cast<USHORT>(full.size() * 2), static_cast<USHORT>(full.size() * 2), full.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(ZwCreateFile(&open.Handle, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb,
                           nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                           FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0),
              STATUS_SUCCESS);
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(open.Handle, 0, *IoFileObjectType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    open.File = static_cast<PFILE_OBJECT>(object);
    CFileEntry* fresh = IdentifiedEntry(*storage, open.Handle, open.File, name, 0x5000, sourceHint);
    open.Entry = storage->fdInsertItem(open.File, fresh);
    if (caches) caches->FindCachePositions(open.Entry);
    opens.push_back(open);
    return opens.back();
  }
  void Close(OpenSource& open) {
    open.Entry->ReleaseRef();
    ObDereferenceObject(open.File);
    ZwClose(open.Handle);
  }

  // A paging read of `length` bytes (page-aligned buffer, as the memory manager's) through the filter.
  PagingRead Read(OpenSource& open, LONGLONG offset, ULONG length, bool synchronous = true) {
    const size_t room = (length + 4095) / 4096 * 4096;
    std::unique_ptr<BYTE, decltype(&std::free)> buffer(static_cast<BYTE*>(std::aligned_alloc(4096, room)), &std::free);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, source->FilterDevice(), buffer.get(), length, &at, &done,
                                            &iosb);
    irp->Flags |= IRP_PAGING_IO | IRP_NOCACHE | (synchronous ? IRP_SYNCHRONOUS_PAGING_IO : 0);
    IoGetNextIrpStackLocation(irp)->FileObject = open.File;
    IoCallDriver(source->FilterDevice(), irp);
    LARGE_INTEGER patience;
    patience.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kEnginePatience).count() / 100;
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &patience), STATUS_SUCCESS);
    return {iosb.Status, std::vector<BYTE>(buffer.get(), buffer.get() + iosb.Information)};
  }
  static std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t offset, size_t length) {
    return std::vector<BYTE>(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + length));
  }
  // Every read that reaches the source volume from now fails, until its faults are cleared.
  static void FailSourceReads() {
    for (ULONG nth = 1; nth <= 64; ++nth) {
      ASSERT_EQ(zvnt::hostfs::InjectFault(kSourceVolume, zvnt::hostfs::FaultOp::Read, nth, STATUS_IO_DEVICE_ERROR, 0),
                STATUS_SUCCESS);
    }
  }
  // The read counters of DIO_NT_GET_STAT, out of their packed record.
  struct Counters {
    ULONGLONG CacheReads, CacheBytes, SplitReads, SplitBytes, UntrackedReads, UntrackedBytes;
  };
  Counters Stat() {
    zv::DioStat stat{};
    caches->Manager().Statistics().CopyImage(stat);
    return {stat.CacheReads, stat.CacheBytes, stat.SplitReads, stat.SplitBytes, stat.UntrackedReads,
            stat.UntrackedBytes};
  }
  SourceFile& Find(const std::u16string& name) {
    for (SourceFile& f : files) {
      if (f.Name == name) return f;
    }
    return uncached;
  }
  // The entry of the cache file as it is on disk now.
  zv::CacheEntry EntryOnDisk(size_t index) {
    const std::vector<BYTE> bytes = CacheFileOnDisk();
    zv::CacheEntry e;
    std::memcpy(&e, bytes.data() + sizeof(zv::CacheFileHeader) + 4 * files.size() + index * sizeof e, sizeof e);
    return e;
  }
  static bool Eventually(const std::function<bool()>& condition) { return EventuallyWithin(kEnginePatience, condition); }

  // A memory cache with copies of the source files, every block in RAM.
  void FillMemoryCache() {
    WriteSources();
    WriteCacheFile(zv::CF_SORTED | zv::CF_MEMORY);
    StartCaches();
    MountCache();
    ASSERT_TRUE(CacheLoaded());
    ASSERT_TRUE(Eventually([&] {
      caches->Manager().PrefetchTick();
      Settle();
      return Count("CDataCacheVolume:Prefetch: End") > 0;
    }));
  }

  static std::vector<BYTE> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The journal's side of its link: it reaches the caches once they run.
  class JournalToCaches : public CJournalCacheLink {
   public:
    void Use(CDriverCaches* caches) {
      std::lock_guard<std::mutex> g(m_lock);
      m_caches = caches;
    }
    void SetIdlePeriods(ULONG periods) override {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_caches != nullptr) m_caches->SetIdlePeriods(periods);
    }
    void CompareWithCaches(CFileEntry* entry) override {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_caches != nullptr) m_caches->CompareWithCaches(entry);
    }

   private:
    std::mutex m_lock;
    CDriverCaches* m_caches = nullptr;
  };

  bool started = false;
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory useMachine{machine};
  zvtest::TempDir sourceDir{"source"};
  zvtest::TempDir cacheDir{"cache"};
  COpenFilesStorage* storage = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::unique_ptr<DriveLink> sourceDrive;
  std::unique_ptr<StandInVolumeFilter> source;
  std::unique_ptr<StandInVolumeFilter> cacheVolume;
  StandInFilters filters;
  CVolumeInfo table;
  USHORT sourceHint = 0;
  FakeKeptProcesses kept;
  JournalToCaches journalLink;
  std::unique_ptr<CChangeJournal> journal;
  std::unique_ptr<CDriverCaches> caches;
  std::vector<SourceFile> files;
  SourceFile uncached;
  std::vector<BYTE> image;
  std::deque<OpenSource> opens;  // references to them stay valid
};

}  // namespace zv::test
