// The volume filters at work on the kernel model: the driver attached to hostfs, a source volume and a cache
// volume on temporary folders, each under its own volume filter, the driver's caches, journal, volume table and
// open-file storage handed to the filters, and a cache file with copies of some source files. Until the opens
// track files themselves, a test gives an opened file its entry as the open would.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/change_journal.h"
#include "driver/driver_caches.h"
#include "driver/tests/drive_link.h"
#include "driver/tests/host_files.h"
#include "driver/tests/identified_entry.h"
#include "driver/tests/cache_image.h"
#include "driver/tests/crafted_cache_files.h"
#include "driver/tests/filter_fixture.h"
#include "driver/tests/host_volumes.h"
#include "driver/tests/journal_fixture.h"
#include "driver/vol_filter_device.h"
#include "driver/volume_info.h"
#include "platform/base/posix_file_facts.h"
#include "platform/nt/physical_memory.h"
#include "platform/nt/registry_store.h"

namespace zv::test {

// Answers the cache manager's questions about the driver's volume filters.
class WorldFilters : public VolumeFilterCalls, public CacheVolumeDevices {
 public:
  void Add(VolumeFilterContext* filter) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_filters.push_back(filter);
  }
  void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) override {
    for (VolumeFilterContext* f : Filters()) routine(f->OwnDevice, argument);
  }
  bool IsLocked(PDEVICE_OBJECT volume) override { return Of(volume) != nullptr && Of(volume)->Locked != 0; }
  bool IsMediaPresent(PDEVICE_OBJECT volume) override { return Of(volume) != nullptr; }
  // A filter's own mount asks the manager before the test has added the filter here.
  void RaiseReleaseCount(PDEVICE_OBJECT volume) override {
    if (Of(volume) != nullptr) InterlockedIncrement(&Of(volume)->ReleasePending);
  }
  void LowerReleaseCount(PDEVICE_OBJECT volume) override {
    if (Of(volume) != nullptr) InterlockedDecrement(&Of(volume)->ReleasePending);
  }
  LONG ReleaseCount(PDEVICE_OBJECT volume) override {
    return Of(volume) != nullptr ? ReadNoFence(&Of(volume)->ReleasePending) : 0;
  }
  CCacheVolumeDevice* CacheVolumeOf(PDEVICE_OBJECT volume) override {
    VolumeFilterContext* filter = Of(volume);
    return filter != nullptr ? VolFilterLinkOf(filter) : nullptr;
  }

 private:
  // The manager's worker asks while the test adds filters.
  std::vector<VolumeFilterContext*> Filters() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_filters;
  }
  VolumeFilterContext* Of(PDEVICE_OBJECT volume) {
    for (VolumeFilterContext* f : Filters()) {
      if (f->OwnDevice == volume) return f;
    }
    return nullptr;
  }
  std::mutex m_lock;
  std::vector<VolumeFilterContext*> m_filters;
};

// A journal link that reaches the caches once they exist.
class WorldJournalLink : public CJournalCacheLink {
 public:
  CDriverCaches* caches = nullptr;
  void SetIdlePeriods(ULONG periods) override {
    if (caches != nullptr) caches->SetIdlePeriods(periods);
  }
  void CompareWithCaches(CFileEntry* entry) override {
    if (caches != nullptr) caches->CompareWithCaches(entry);
  }
};

struct ReadResult {
  NTSTATUS Status;
  std::vector<BYTE> Bytes;
};

class VolumeFilterWorld : public FilterFixture {
 protected:
  static constexpr auto kPatience = std::chrono::seconds(30);
  inline static const std::u16string kSource = u"\\Device\\ZvRwSource";
  inline static const std::u16string kCache = u"\\Device\\ZvRwCache";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root-owned cache files load";
    FilterFixture::SetUp();
    ASSERT_TRUE(machine.AddRange(zvnt::PhysicalKind::ManagedRam, 1 << 20, 256 << 20));
    journal = std::make_unique<CChangeJournal>(volumeTable, kept, journalLink);
    ASSERT_TRUE(journal->Initialize());
    caches = std::make_unique<CDriverCaches>(DriverCachesSetup{volumeTable, filters, filters, *journal});
    ASSERT_TRUE(caches->Initialize());
    journalLink.caches = caches.get();
    driver->SetParts({&caches->Manager(), &volumeTable, storage, caches.get(), journal.get(), caches.get()});
    volumes = std::make_unique<HostVolumes>();
    source = MountFiltered(kSource, 0x5000, u"SOURCE");
    sourceDrive = std::make_unique<DriveLink>(kSourceDrive, kSource);
    ASSERT_TRUE(sourceDrive->Made());
    cacheVolume = MountFiltered(kCache, 0xCAC8E, u"CACHE");
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    for (auto& [handle, file] : opens) {
      ObDereferenceObject(file);
      ZwClose(handle);
    }
    opens.clear();
    caches->Manager().PostReleaseAll();
    caches->Manager().PostBarrier();
    // The drive letter lookups registered for name changes of the source volume: its going ends them.
    volumeTable.RemoveItem(source->OwnDevice);
    sourceDrive.reset();
    volumes.reset();
    // Cache-position lookups queued by the last reads still use the caches.
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    journalLink.caches = nullptr;
    caches.reset();
    journal.reset();
    FilterFixture::TearDown();
  }

  // Mounts a folder and sets its volume filter up as its open-tracking side will: name, table slot, cache lookup.
  VolumeFilterContext* MountFiltered(const std::u16string& device, ULONG serial, const std::u16string& label) {
    EXPECT_EQ(volumes->Mount(device), STATUS_SUCCESS);
    DeviceContext* above = OwnFilterAbove(volumes->VolumeDevice(device));
    EXPECT_NE(above, nullptr);
    auto* filter = static_cast<VolumeFilterContext*>(above);
    std::copy(device.begin(), device.end(), filter->NativeName);
    filter->NativeNameLength = static_cast<USHORT>(device.size() * sizeof(WCHAR));
    filter->Vsn = serial;
    filter->SlotHint = static_cast<USHORT>(volumeTable.AddItem(filter->OwnDevice, 0, serial, label, device));
    filters.Add(filter);
    return filter;
  }

  void WriteSources() {
    files = {{u"\\APP\\A.DLL", 0, 0, Pattern(70'000, 1)},
             {u"\\APP\\B.EXE", 0, 0, Pattern(200'000, 2)},
             {u"\\APP\\C.DAT", 0, 0, Pattern(20'000, 3)},
             {u"\\APP\\D.DAT", 0, 0, Pattern(20'000, 4)},
             {u"\\APP\\E.DAT", 0, 0, Pattern(20'000, 5)},
             {u"\\APP\\F.DAT", 0, 0, Pattern(20'000, 6)}};
    for (SourceFile& f : files) {
      const std::string path = volumes->Folder(kSource) + PosixPath(f.Name);
      WriteHostFile(path, f.Bytes);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      f.FileId = st.st_ino;
      f.LastWriteTime = zv::FileTimeTicksOf(st.st_mtim);
    }
  }
  // The cache file where the driver looks for it, root's, and the cache volume mounted: its cache loads.
  void InstallCache(ULONG flags = zv::CF_SORTED) {
    std::vector<SourceFile> copies = files;
    const std::vector<BYTE> image = BuildCacheImage(copies, flags);
    for (size_t i = 0; i < files.size(); ++i) files[i].StartPage = copies[i].StartPage;
    const std::string path = CachePosix();
    WriteHostFile(path, image);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod((volumes->Folder(kCache) + "/ZENVARO").c_str(), 0755), 0);
    caches->Manager().PostMount(cacheVolume->OwnDevice, MountMode::Mount);
    caches->Manager().PostBarrier();
    ASSERT_TRUE(CacheLoaded());
  }
  std::u16string CachePath() { return std::u16string(caches->Manager().CachePath().View()); }
  std::string CachePosix() { return volumes->Folder(kCache) + PosixPath(CachePath()); }
  bool CacheLoaded() {
    VolumeItemRef item = volumeTable.FindItem(cacheVolume->OwnDevice);
    return item && (item->StateFlags() & VF_CACHE_LOADED);
  }

  // Opens a file through the filters; a file of the source volume gets its entry as a tracked open does.
  HANDLE Open(const std::u16string& device, const std::u16string& name, ACCESS_MASK access = GENERIC_READ,
              bool track = true, ULONG options = 0) {
    OpenRequest request;
    request.access = access | SYNCHRONIZE;
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    request.options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | options;
    OpenResult r = volumes->Open(device + name, request);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    if (!NT_SUCCESS(r.status)) return nullptr;
    PFILE_OBJECT file = volumes->FileOf(r.handle);
    ObReferenceObject(file);
    opens.emplace_back(r.handle, file);
    if (!track) return r.handle;
    const bool cacheFile = device == kCache;
    CFileEntry* fresh = IdentifiedEntry(*storage, r.handle, file, name, cacheFile ? 0xCAC8E : 0x5000,
                                        cacheFile ? cacheVolume->SlotHint : source->SlotHint);
    if (cacheFile) fresh->SetState(FE_CACHE_FILE);
    CFileEntry* entry = storage->fdInsertItem(file, fresh);
    if (!cacheFile) caches->FindCachePositions(entry);
    entry->ReleaseRef();
    return r.handle;
  }
  PFILE_OBJECT FileOf(HANDLE handle) {
    for (auto& [h, f] : opens) {
      if (h == handle) return f;
    }
    return nullptr;
  }
  // Closes a handle of Open; the file object goes with it.
  void Close(HANDLE handle) {
    for (auto it = opens.begin(); it != opens.end(); ++it) {
      if (it->first != handle) continue;
      ObDereferenceObject(it->second);
      opens.erase(it);
      volumes->Close(handle);
      return;
    }
  }
  CFileEntry* EntryOf(HANDLE handle) {
    CFileEntry* entry = storage->fdLookupItem(FileOf(handle));
    if (entry != nullptr) entry->ReleaseRef();  // the storage keeps its own while the stream is open
    return entry;
  }

  // A paging read through the source volume's filter, as the memory manager sends one.
  ReadResult PagingRead(VolumeFilterContext* volume, HANDLE handle, LONGLONG offset, ULONG length) {
    const size_t room = (length + 4095) / 4096 * 4096;
    std::unique_ptr<BYTE, decltype(&std::free)> buffer(static_cast<BYTE*>(std::aligned_alloc(4096, room)), &std::free);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, volume->OwnDevice, buffer.get(), length, &at, &done, &iosb);
    irp->Flags |= IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_PAGING_IO;
    IoGetNextIrpStackLocation(irp)->FileObject = FileOf(handle);
    IoCallDriver(volume->OwnDevice, irp);
    LARGE_INTEGER patience;
    patience.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kPatience).count() / 100;
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &patience), STATUS_SUCCESS);
    return {iosb.Status, std::vector<BYTE>(buffer.get(), buffer.get() + iosb.Information)};
  }

  // A request of its own to the top of `volume`'s stack; `fill` sets up the stack location.
  NTSTATUS Send(VolumeFilterContext* volume, const std::function<void(PIO_STACK_LOCATION)>& fill,
                PVOID systemBuffer = nullptr) {
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(volume->OwnDevice->StackSize + 1), FALSE);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    fill(next);
    IoSetCompletionRoutine(irp, &Signal, &done, TRUE, TRUE, TRUE);
    IoCallDriver(volume->OwnDevice, irp);
    LARGE_INTEGER patience;
    patience.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(kPatience).count() / 100;
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &patience), STATUS_SUCCESS);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
  }
  // A file-system control of `function` through the handle, as a program's DeviceIoControl sends it.
  NTSTATUS Fsctl(VolumeFilterContext* volume, HANDLE handle, ULONG function) {
    return Send(volume, [&](PIO_STACK_LOCATION s) {
      s->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
      s->MinorFunction = IRP_MN_USER_FS_REQUEST;
      s->FileObject = handle != nullptr ? FileOf(handle) : nullptr;
      s->Parameters.FileSystemControl.FsControlCode = 0x00090000 | (function << 2);
    });
  }
  // A byte-range lock of the handle's file, granted at once or refused.
  NTSTATUS LockRange(VolumeFilterContext* volume, HANDLE handle, LONGLONG offset, LONGLONG length, bool exclusive) {
    LARGE_INTEGER size;
    size.QuadPart = length;
    return Send(volume, [&](PIO_STACK_LOCATION s) {
      s->MajorFunction = IRP_MJ_LOCK_CONTROL;
      s->MinorFunction = IRP_MN_LOCK;
      s->Flags = static_cast<UCHAR>(SL_FAIL_IMMEDIATELY | (exclusive ? SL_EXCLUSIVE_LOCK : 0));
      s->FileObject = FileOf(handle);
      s->Parameters.LockControl.Length = &size;
      s->Parameters.LockControl.ByteOffset.QuadPart = offset;
    });
  }
  // Opens the volume itself through the filters; nullptr when the open fails, with its status in *status.
  HANDLE OpenVolume(const std::u16string& device, ULONG share, NTSTATUS* status = nullptr) {
    OpenRequest request;
    request.access = GENERIC_READ | SYNCHRONIZE;
    request.share = share;
    OpenResult r = volumes->Open(device, request);
    if (status != nullptr) *status = r.status;
    if (!NT_SUCCESS(r.status)) return nullptr;
    PFILE_OBJECT file = volumes->FileOf(r.handle);
    ObReferenceObject(file);
    opens.emplace_back(r.handle, file);
    return r.handle;
  }

  static NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  static std::vector<BYTE> Slice(const SourceFile& f, size_t offset, size_t length) {
    return std::vector<BYTE>(f.Bytes.begin() + offset, f.Bytes.begin() + std::min(f.Bytes.size(), offset + length));
  }
  ULONGLONG CacheReads() {
    zv::DioStat stat{};
    caches->Manager().Statistics().CopyImage(stat);
    return stat.CacheReads;
  }
  static bool Eventually(const std::function<bool()>& condition) { return EventuallyWithin(kPatience, condition); }

  bool started = false;
  std::unique_ptr<DriveLink> sourceDrive;
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory useMachine{machine};
  FakeKeptProcesses kept;
  WorldJournalLink journalLink;
  WorldFilters filters;
  std::unique_ptr<CChangeJournal> journal;
  std::unique_ptr<CDriverCaches> caches;
  std::unique_ptr<HostVolumes> volumes;
  VolumeFilterContext* source = nullptr;
  VolumeFilterContext* cacheVolume = nullptr;
  std::vector<SourceFile> files;
  std::vector<std::pair<HANDLE, PFILE_OBJECT>> opens;
};

// The world with its source files written and a cache of them loaded.
class LoadedCacheWorld : public VolumeFilterWorld {
 protected:
  void SetUp() override {
    VolumeFilterWorld::SetUp();
    if (!started) return;
    WriteSources();
    InstallCache();
  }
};

}  // namespace zv::test
