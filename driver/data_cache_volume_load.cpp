// Loading a cache file: finding and opening it, checking its header and tables, holding its directory, and
// the slot's life from claim to release.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "driver/cache_file_system.h"
#include "driver/context_item.h"
#include "driver/data_cache_volume.h"
#include "driver/driver_pool.h"
#include "driver/media_test.h"
#include "driver/trace_channel.h"
#include "driver/unmanaged_memory.h"
#include "driver/volume_info.h"
#include "platform/base/cache_file_trust.h"
#include "platform/nt/dispatcher.h"

namespace {

// Header bytes read and checked in the current layout. An old-version file is read at this size
// too, but its tables start at the offset that TableStart gives.
constexpr ULONG kHeaderSize = sizeof(zv::CacheFileHeader);
// Bytes per file held in memory: its NameHash and its CacheEntry.
constexpr ULONGLONG kTableBytesPerEntry = sizeof(std::uint32_t) + sizeof(zv::CacheEntry);

// Integer division drops the remainder, so adding `to - 1` first lifts a partial unit to a whole
// one: RoundUp(5000, 4096) is 9095 / 4096 * 4096 = 8192, while 4096 stays 4096 and 0 stays 0. `to`
// must not be 0, and the sum must fit in 64 bits.
ULONGLONG RoundUp(ULONGLONG n, ULONGLONG to) { return (n + to - 1) / to * to; }

// A missing folder counts like a missing file: both mean that the volume has no cache under that
// name, which callers treat as a normal outcome and not as an error.
bool IsNotFound(NTSTATUS status) {
  return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string s(a);
  s += b;
  return s;
}

// Offset of the name hash table, the first table behind the header. The old version has a header
// size of its own, so every table offset must be derived from here and not from kHeaderSize.
ULONG TableStart(const zv::CacheFileHeader& header) {
  return header.Version == zv::CACHE_FILE_VERSION_OLD ? zv::CACHE_FILE_OLD_HEADER_SIZE : kHeaderSize;
}

}  // namespace

CDataCacheVolume::CDataCacheVolume(CCacheManagerLink& manager) : m_manager(manager) {}

CDataCacheVolume::~CDataCacheVolume() {
  // A slot at count 0 holds nothing, and releasing it would take the count below zero.
  if (m_references.load() > 0) ReleaseSlot(true);
}

// Raising first and looking at the result makes the claim atomic: of two callers that find 0, one
// gets 1 and wins, the other gets 2, takes its count back and fails.
bool CDataCacheVolume::Claim() {
  if (m_references.fetch_add(1) + 1 == 1) return true;
  m_references.fetch_sub(1);
  return false;
}

bool CDataCacheVolume::Acquire() {
  if (!m_loaded.load()) return false;
  // The flag is read again after the count went up. ReleaseSlot clears the flag before it looks at
  // the count, so a reader that still sees the flag set here has a reference which the release
  // will wait for. A count that was 0 before means that nobody holds the slot, and the attempt is
  // undone.
  if (m_references.fetch_add(1) + 1 > 1 && m_loaded.load()) return true;
  m_references.fetch_sub(1);
  return false;
}

void CDataCacheVolume::Release() { m_references.fetch_sub(1); }

bool CDataCacheVolume::IsMemoryCache() const { return m_memCache != nullptr && m_memCache->IsInMemory(); }

const zv::CacheFileHeader* CDataCacheVolume::Header() const {
  return m_directory != nullptr ? reinterpret_cast<const zv::CacheFileHeader*>(m_directory) : nullptr;
}

// The table offset stays 0 until LdReloadFullDirectory has the tables in memory, so a slot that is
// free or holds just the header reports 0 rows and Header() is not dereferenced.
ULONG CDataCacheVolume::EntryCount() const { return m_entryTableOffset != 0 ? Header()->EntryCount : 0; }

// The index is not checked: it must be below EntryCount(). The pointer goes into the directory
// image and ends with it, so use it only under a reference.
zv::CacheEntry* CDataCacheVolume::Entry(ULONG index) {
  return reinterpret_cast<zv::CacheEntry*>(m_directory + m_entryTableOffset) + index;
}

// A failing step returns at once and leaves whatever was opened or allocated in the members;
// ReleaseSlot, which the caller must then run, cleans up a partial load as well as a full one.
bool CDataCacheVolume::Load(CCacheVolumeDevice* volume, std::u16string_view cachePath,
                            std::u16string_view legacyName, ULONGLONG cacheKey) {
  m_volume = volume;
  m_cacheKey.store(cacheKey);
  if (!LdOpenFiles(cachePath, legacyName) || !LdCheckAndDisableAttrUpdate()) return false;
  // From here every change to the file's content moves its change time: a write by another program after this
  // point is told from one before it.
  ULONGLONG fileId = 0;
  // The change time taken here is the baseline that ChangedBehind compares with. It is read before
  // the header and the tables, so a foreign write during the rest of the load also shows as a
  // change. The index is not needed again; LdOpenFiles stored it.
  const NTSTATUS status = m_manager.FileSystem().QueryIdentity(m_mainHandle, &fileId, &m_loadedChangeTime);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:Load: Cannot get change time (0x%08lX)\n", status);
    return false;
  }
  // The order matters: the header check bounds the table sizes, the reload relies on those bounds
  // for its lengths, the drives are read with the reloaded header, and the memory cache is created
  // from it.
  if (!LdLoadAndCheckHdr() || !LdReloadFullDirectory() || !LdReadRowDrives() || !LdCreateMemoryCache()) return false;
  // Set after the tables, the queue and the memory cache exist, because from this moment Acquire
  // lets readers in.
  m_loaded.store(1);
  m_manager.VolumeTable().SetFlags(m_volume->FilterDevice(), VF_CACHE_LOADED);
  // Starts filling a cache held in RAM even if the volume is busy. For other caches it returns
  // false at once, and the result does not affect the load.
  Prefetch(true);
  etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:Load: Detected %lu files\n", EntryCount());
  return true;
}

bool CDataCacheVolume::LdOpenFiles(std::u16string_view cachePath, std::u16string_view legacyName) {
  PDEVICE_OBJECT device = m_volume->FilterDevice();
  // Without an item in the volume table the hint keeps its free-slot value of -1.
  if (VolumeItemRef item = m_manager.VolumeTable().FindItem(device)) m_volumeHint = item->Hint();
  m_removable = m_volume->RemovableMedia();
  const NTSTATUS status = LdOpenMainHandle(cachePath, legacyName);
  if (IsNotFound(status)) {
    // The flag is cleared just for a file that is not there. Other open errors leave it set, since
    // they don't show that the file is gone.
    m_manager.VolumeTable().ClearFlags(device, VF_CACHE_FILE);
    return false;
  }
  if (!NT_SUCCESS(status)) return false;
  LONGLONG changeTime = 0;
  // m_fileId must be known before the data handles are opened: LdSameFile compares each of them
  // with it.
  const NTSTATUS identity = m_manager.FileSystem().QueryIdentity(m_mainHandle, &m_fileId, &changeTime);
  if (!NT_SUCCESS(identity)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdOpenFiles: Cannot get file index (0x%08lX)\n", identity);
    return false;
  }
  // The writers are checked on the main handle first; the later opens by name are then tied to
  // that checked file by its index.
  return LdCheckWriters(cachePath) && LdOpenDataHandles(cachePath);
}

// A name can lead to another file between two opens, while the index stays with the file. All
// handles are on the same volume, so equal indexes mean the same file here. A failed query counts
// as a different file.
bool CDataCacheVolume::LdSameFile(HANDLE handle) {
  ULONGLONG fileId = 0;
  LONGLONG changeTime = 0;
  const NTSTATUS status = m_manager.FileSystem().QueryIdentity(handle, &fileId, &changeTime);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdOpenDataHandles: Cannot get file index (0x%08lX)\n", status);
    return false;
  }
  if (fileId != m_fileId) {
    etrace.Write(TRACE_WARNING,
                 "CDataCacheVolume:LdOpenDataHandles: The cache file was replaced while it was opened (index "
                 "%llu, then %llu)\n",
                 m_fileId, fileId);
    return false;
  }
  return true;
}

NTSTATUS CDataCacheVolume::LdOpenMainHandle(std::u16string_view cachePath, std::u16string_view legacyName) {
  CCacheFileSystem& fs = m_manager.FileSystem();
  const std::u16string path = Join(m_volume->DeviceName(), cachePath);
  NTSTATUS status = fs.CreateFile(CacheOpenKind::Main, path, nullptr, &m_mainHandle);
  // The legacy file is looked for only when the current name does not exist; an access or sharing
  // error must not trigger a move.
  if (IsNotFound(status)) {
    const NTSTATUS moved = LdMoveOldCacheFile(cachePath, legacyName);
    if (!NT_SUCCESS(moved)) {
      // The status of the move takes the place of the first one. If the legacy file is missing
      // too, it is still a not-found status and gets the quiet message; any other failure of the
      // move is reported below as an open error.
      status = moved;
    } else {
      status = fs.CreateFile(CacheOpenKind::Main, path, nullptr, &m_mainHandle);
    }
    if (IsNotFound(status)) etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:LdOpenMainHandle: No cache file found\n");
  }
  if (!NT_SUCCESS(status)) {
    // CloseHandles closes whatever differs from NO_FILE_HANDLE, so a failed open must not leave
    // another value here.
    m_mainHandle = NO_FILE_HANDLE;
    if (!IsNotFound(status)) {
      etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdOpenMainHandle: Cannot open cache file (0x%08lX)\n", status);
    }
    return status;
  }
  PVOID object = nullptr;
  // The file object is needed besides the handle, for example for the media test in
  // UpdateDirectory and Prefetch. If this fails, the open handle stays in m_mainHandle and is
  // closed by ReleaseSlot.
  status = ObReferenceObjectByHandle(m_mainHandle, 0, *IoFileObjectType, KernelMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdOpenMainHandle: Cannot get file object by handle (0x%08lX)\n",
                 status);
    return status;
  }
  m_mainFile = static_cast<PFILE_OBJECT>(object);
  return STATUS_SUCCESS;
}

// Renames the root-level file into the cache folder. The handle used for the rename is closed on
// each path after it was opened; LdOpenMainHandle then opens the file again under its new name.
NTSTATUS CDataCacheVolume::LdMoveOldCacheFile(std::u16string_view cachePath, std::u16string_view legacyName) {
  CCacheFileSystem& fs = m_manager.FileSystem();
  const std::u16string volume(m_volume->DeviceName());
  HANDLE old = NO_FILE_HANDLE;
  NTSTATUS status = fs.CreateFile(CacheOpenKind::Main, Join(volume, legacyName), nullptr, &old);
  if (IsNotFound(status)) return status;
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdMoveOldCacheFile: Cannot open old cache file (0x%08lX)\n",
                 status);
    return status;
  }
  HANDLE folder = NO_FILE_HANDLE;
  // The target folder has to exist before the rename. Its handle serves no other purpose and is
  // closed right away. The name must agree with the folder part of cachePath.
  status = fs.CreateFile(CacheOpenKind::Folder, Join(volume, u"\\ZENVARO"), nullptr, &folder);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdMoveOldCacheFile: Cannot create folder for cache (0x%08lX)\n",
                 status);
    ZwClose(old);
    return status;
  }
  ZwClose(folder);
  status = fs.Rename(old, Join(volume, cachePath));
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdMoveOldCacheFile: Error moving cache file (0x%08lX)\n", status);
  }
  ZwClose(old);
  return status;
}

bool CDataCacheVolume::LdCheckWriters(std::u16string_view cachePath) {
  CacheFileWriters writers{};
  // Cuts the path at its last backslash: "\ZENVARO\" plus a name has it at position 8, which
  // leaves "\ZENVARO". The folder is examined together with the file because whoever may write to
  // it can put another file under the same name.
  const std::u16string folder = Join(m_volume->DeviceName(), cachePath.substr(0, cachePath.rfind(u'\\')));
  const NTSTATUS status = m_manager.FileSystem().QueryWriters(m_mainHandle, folder, &writers);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdCheckWriters: Cannot get owners (0x%08lX)\n", status);
    return false;
  }
  const ULONG admins = m_manager.AdminGroup();
  // NO_ADMIN_GROUP is a marker and not a group, so it is turned into nullopt and never compared
  // with the group of the file or folder.
  if (!zv::IsTrustedCacheFile({writers.FileOwner, writers.FileGroup, writers.FileMode},
                              {writers.FolderOwner, writers.FolderGroup, writers.FolderMode},
                              admins == NO_ADMIN_GROUP ? std::nullopt : std::optional<std::uint32_t>(admins))) {
    etrace.Write(TRACE_WARNING,
                 "CDataCacheVolume:LdCheckWriters: Cache file or its folder open to others (owner %lu, group "
                 "%lu, mode %lo; folder owner %lu, group %lu, mode %lo)\n",
                 writers.FileOwner, writers.FileGroup, writers.FileMode, writers.FolderOwner, writers.FolderGroup,
                 writers.FolderMode);
    return false;
  }
  return true;
}

bool CDataCacheVolume::LdOpenDataHandles(std::u16string_view cachePath) {
  // Opening on the device below the filter keeps the cache's own data reads from passing through
  // the filter again. There is no such device once the filter has left its volume.
  PDEVICE_OBJECT lower = m_volume->LowerDevice();
  if (lower == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdOpenDataHandles: No lower device object\n");
    return false;
  }
  CCacheFileSystem& fs = m_manager.FileSystem();
  const std::u16string path = Join(m_volume->DeviceName(), cachePath);
  struct Reader {
    CacheOpenKind kind;
    HANDLE* handle;
    PFILE_OBJECT* file;
    const char* openFailed;
    const char* referenceFailed;
  } readers[] = {
      {CacheOpenKind::SynchronousReader, &m_syncHandle, &m_syncFile,
       "CDataCacheVolume:LdOpenDataHandles: Cannot open cache file for low synchronous reader(0x%08lX)\n",
       "CDataCacheVolume:LdOpenDataHandles: Cannot get file object by handle for low synchronous reader "
       "(0x%08lX)\n"},
      {CacheOpenKind::AsynchronousReader, &m_asyncHandle, &m_asyncFile,
       "CDataCacheVolume:LdOpenDataHandles: Cannot open cache file for low asynchronous reader(0x%08lX)\n",
       "CDataCacheVolume:LdOpenDataHandles: Cannot get file object by handle for low asynchronous reader "
       "(0x%08lX)\n"},
  };
  // Both readers go through the same steps, with results stored straight into the members. If the
  // second one fails, the first stays open until ReleaseSlot closes it.
  for (Reader& r : readers) {
    NTSTATUS status = fs.CreateFile(r.kind, path, lower, r.handle);
    if (!NT_SUCCESS(status)) {
      *r.handle = NO_FILE_HANDLE;
      etrace.Write(TRACE_ERROR, r.openFailed, status);
      return false;
    }
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(*r.handle, 0, *IoFileObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
      etrace.Write(TRACE_ERROR, r.referenceFailed, status);
      return false;
    }
    *r.file = static_cast<PFILE_OBJECT>(object);
    // Opened by name again: it must be the file whose writers were checked.
    if (!LdSameFile(*r.handle)) return false;
  }
  return true;
}

bool CDataCacheVolume::LdCheckAndDisableAttrUpdate() {
  CCacheFileSystem& fs = m_manager.FileSystem();
  CacheFileBasicInfo basic{};
  NTSTATUS status = fs.QueryBasicInformation(m_mainHandle, &basic);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdCheckAndDisableAttrUpdate: Cannot get basic info (0x%08lX)\n",
                 status);
    return false;
  }
  // In NT basic information a time of -1 asks the file system not to update that time for
  // operations through this handle. The attributes just queried are passed back so that the call
  // leaves them as they were.
  CacheFileBasicInfo frozen{-1, -1, -1, -1, basic.FileAttributes};
  status = fs.SetBasicInformation(m_mainHandle, frozen);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdCheckAndDisableAttrUpdate: Cannot get attributes (0x%08lX)\n",
                 status);
    return false;
  }
  LONGLONG endOfFile = 0;
  status = fs.QueryEndOfFile(m_mainHandle, &endOfFile);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdCheckAndDisableAttrUpdate: Cannot get size (0x%08lX)\n", status);
    return false;
  }
  // The real size on disk, which LdLoadAndCheckHdr holds against the size recorded in the header.
  m_fileSize = static_cast<ULONGLONG>(endOfFile);
  m_manager.VolumeTable().SetCacheFileSize(m_volume->FilterDevice(), endOfFile, false);
  return true;
}

// Used twice per load, first for the header alone and then for header plus tables. The old image
// is freed first, so pointers into it are dead after the call, even when it fails. The buffer
// starts at file offset 0, so an offset in the image is also the offset in the file.
bool CDataCacheVolume::LdReadDirectory(ULONG length, ULONG* read, const char* noMemory, const char* readFailed) {
  ZvFreePool(m_directory);
  m_directory = static_cast<BYTE*>(ZvAllocateTransferBuffer(length, true));
  // Kept in step with the pointer, since UpdateDirectory uses the length as its limit.
  m_directoryLength = m_directory != nullptr ? length : 0;
  if (m_directory == nullptr) {
    etrace.Write(TRACE_ERROR, noMemory);
    return false;
  }
  const NTSTATUS status = m_manager.FileSystem().ReadFile(m_mainHandle, 0, m_directory, length, read);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, readFailed, status);
    return false;
  }
  return true;
}

bool CDataCacheVolume::LdLoadAndCheckHdr() {
  const ULONG sector = m_volume->SectorSize();
  ULONG read = 0;
  // Reads whole sectors, so the header's length is rounded up to the sector size.
  if (!LdReadDirectory(static_cast<ULONG>(RoundUp(kHeaderSize, sector)), &read,
                       "CDataCacheVolume:LdLoadAndCheckHdr: No memory for header\n",
                       "CDataCacheVolume:LdLoadAndCheckHdr: Cannot read file (0x%08lX)\n")) {
    return false;
  }
  if (read < kHeaderSize) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Invalid size\n");
    return false;
  }
  // The checks work on a copy, so they all see the same values.
  zv::CacheFileHeader h;
  std::memcpy(&h, m_directory, sizeof h);
  if (h.Version == zv::CACHE_FILE_VERSION_OLD) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Partially supported cache version from Zenvaro 3.0\n");
  } else if (h.Version != zv::CACHE_FILE_VERSION) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Invalid version %lu, should be %lu\n", h.Version,
                 zv::CACHE_FILE_VERSION);
    return false;
  }
  // This is the mark that MarkNotValid leaves on disk.
  if (h.Flags & zv::CF_NOTVALID) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: NOTVALID flag detected\n");
    return false;
  }
  // Page arithmetic masks with PageSize - 1: only a power of two works.
  if (h.PageSize == 0 || h.PageSize % sector != 0 || (h.PageSize & (h.PageSize - 1)) != 0) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Invalid page size %lu, with sector %lu\n",
                 h.PageSize, sector);
    return false;
  }
  // Data begins at the first page border behind the directory: a directory of 10000 bytes with
  // 4096-byte pages gives 12288. A file of 12288 bytes then holds no data and is refused; 12289
  // passes.
  const ULONGLONG dataStart = RoundUp(h.DirectorySize, h.PageSize);
  if (h.FileSize <= dataStart) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: No data in file\n");
    return false;
  }
  // A file that was cut short or has grown since its header was written fails here.
  if (h.FileSize != m_fileSize) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Size mismatch\n");
    return false;
  }
  // Later steps rely on this bound: they compute table lengths from EntryCount and ExtentCount in
  // 32 bits and allocate by them.
  if (!zv::DirectoryFitsFile(h, TableStart(h), m_fileSize)) {
    etrace.Write(TRACE_WARNING,
                 "CDataCacheVolume:LdLoadAndCheckHdr: Tables exceed the directory (%lu entries, directory %lu)\n",
                 h.EntryCount, h.DirectorySize);
    return false;
  }
  if (h.Flags & zv::CF_ENCRYPTED) {
    if (h.Flags & zv::CF_MEMORY) {
      etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdLoadAndCheckHdr: Encryption can not be specified for memory type\n");
      return false;
    }
    m_scrambled = true;
  }
  CVolumeInfo& table = m_manager.VolumeTable();
  PDEVICE_OBJECT device = m_volume->FilterDevice();
  // For an old-version header the fill level is not read; 100 is passed in its place.
  table.SetHints(device, h.Version == zv::CACHE_FILE_VERSION_OLD ? 100u : h.FillLevel, h.RandomReadSpeed);
  // Drops what an earlier load left behind before the flags for this file are set.
  table.ClearFlags(device, VF_UNMANAGED_MEMORY | VF_MANAGED_MEMORY);
  if (h.Flags & zv::CF_MEMORY) {
    bool settled = false;
    if (h.Flags & zv::CF_UNMANAGED) {
      etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:LdLoadAndCheckHdr: Unmanaged memory type requested\n");
      if (UnMemChecker* checker = m_manager.UnmanagedMemory()) {
        table.SetFlags(device, VF_UNMANAGED_MEMORY);
        // Unmanaged memory must hold the file in whole pages: with 4096-byte pages a file of 10000
        // bytes needs 12288. With no detector, a failed check or too little room, `settled` stays
        // false and managed memory is chosen below.
        settled = checker->CheckMemory() && checker->Size() >= RoundUp(m_fileSize, PAGE_SIZE);
      }
    }
    if (!settled) {
      table.SetFlags(device, VF_MANAGED_MEMORY);
      etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:LdLoadAndCheckHdr: Managed memory type requested\n");
    }
  }
  if (m_scrambled) {
    table.SetFlags(device, VF_SCRAMBLED);
  } else {
    table.ClearFlags(device, VF_SCRAMBLED);
  }
  // The switches are looked at last, so the volume's hints and flags describe the cache file even
  // when caching is disabled or stopped and the load ends here.
  if (table.TestFlags(device, VF_DISABLED, false)) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:LdLoadAndCheckHdr: Disabled\n");
    return false;
  }
  if (!m_manager.CachingOn()) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:LdLoadAndCheckHdr: Caching is stopped\n");
    return false;
  }
  return true;
}

bool CDataCacheVolume::LdReloadFullDirectory() {
  // Copied out before LdReadDirectory frees the image it lives in; the copy is also what the newly
  // read header is compared with.
  zv::CacheFileHeader h;
  std::memcpy(&h, m_directory, sizeof h);
  const ULONG sector = m_volume->SectorSize();
  // The header check bounded the tables by DirectorySize, so this fits in 32 bits.
  const ULONGLONG wanted = kTableBytesPerEntry * h.EntryCount + kHeaderSize;
  const ULONG length = static_cast<ULONG>(RoundUp(wanted, sector));
  m_pageSize = h.PageSize;
  m_dataStart = RoundUp(h.DirectorySize, h.PageSize);
  ULONG read = 0;
  if (!LdReadDirectory(length, &read, "CDataCacheVolume:LdReloadFullDirectory: No memory for cache header\n",
                       "CDataCacheVolume:LdReloadFullDirectory: Cannot read file (0x%08lX)\n")) {
    return false;
  }
  // The tables must belong to the header that was checked.
  if (read < wanted || std::memcmp(m_directory, &h, sizeof h) != 0) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdReloadFullDirectory: Invalid read size\n");
    return false;
  }
  m_nameHashOffset = TableStart(h);
  // The hashes take 4 bytes each, so for 1000 entries the entry table starts 4000 bytes behind the
  // hash table.
  m_entryTableOffset = m_nameHashOffset + static_cast<ULONG>(sizeof(std::uint32_t)) * h.EntryCount;
  // Tracks changes of the entry table in blocks of 8 sectors, 4096 bytes with 512-byte sectors, so
  // a changed row costs the write of its block and not of the whole table.
  if (!m_dirtyBlocks.Build(true, m_entryTableOffset, ULONGLONG(sizeof(zv::CacheEntry)) * h.EntryCount, sector,
                           DIRECTORY_BLOCK_UNITS)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdReloadFullDirectory: No memory for cache header\n");
    return false;
  }
  return true;
}

bool CDataCacheVolume::LdReadRowDrives() {
  const zv::CacheFileHeader& h = *Header();
  const ULONG n = h.EntryCount;
  ZvFreePool(m_rowDrives);
  m_rowDrives = n > 0 ? static_cast<WCHAR*>(ZvAllocatePool(sizeof(WCHAR) * n, true)) : nullptr;
  if (n > 0 && m_rowDrives == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdReadRowDrives: No memory for the drives\n");
    return false;
  }
  // A cache without entries is valid; m_rowDrives stays nullptr and there is no row to look one up
  // for.
  if (n == 0) return true;
  // The names follow the hashes, the entries and the free list; the header check bounded them by DirectorySize.
  const ULONG sector = m_volume->SectorSize();
  const ULONGLONG namesStart =
      TableStart(h) + kTableBytesPerEntry * n + sizeof(zv::FreeExtent) * ULONGLONG(h.ExtentCount);
  // The read has to start on a sector border, so the start is rounded down. With names at 10300
  // and 512-byte sectors it reads from 10240, and the first name is then 60 bytes into the buffer.
  const ULONGLONG first = namesStart / sector * sector;
  const ULONG length = static_cast<ULONG>(RoundUp(h.DirectorySize - first, sector));
  BYTE* names = static_cast<BYTE*>(ZvAllocateTransferBuffer(length, true));
  if (names == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:LdReadRowDrives: No memory for the names\n");
    return false;
  }
  ULONG read = 0;
  const NTSTATUS status =
      m_manager.FileSystem().ReadFile(m_mainHandle, static_cast<LONGLONG>(first), names, length, &read);
  // Bytes that may be parsed: not more than were read, and not those behind the directory that
  // came along by rounding up. A failed read gives 0, so the loop stops at row 0 and the shared
  // cleanup and failure path below is taken.
  const ULONGLONG end = NT_SUCCESS(status) ? std::min<ULONGLONG>(read, h.DirectorySize - first) : 0;
  ULONGLONG at = namesStart - first;
  ULONG row = 0;
  // Each name is a 16-bit count of characters followed by that many 2-byte characters, with no
  // index to jump by, so the rows are walked in order. A count of 10 puts the next name 2 + 20 =
  // 22 bytes further on.
  for (; row < n; ++row) {
    std::uint16_t units = 0;
    if (at + sizeof units > end) break;
    std::memcpy(&units, names + at, sizeof units);
    at += sizeof units;
    if (at + ULONGLONG(units) * sizeof(WCHAR) > end) break;
    WCHAR head[2] = {0, 0};
    // A name of fewer than two characters leaves the zeros in place, and its row gets drive 0.
    if (units >= 2) std::memcpy(head, names + at, sizeof head);
    // "X:\...": a name without its drive belongs to no volume, and its row serves no file.
    m_rowDrives[row] = head[1] == u':' ? RtlUpcaseUnicodeChar(head[0]) : 0;
    at += ULONGLONG(units) * sizeof(WCHAR);
  }
  ZvFreePool(names);
  // One name that runs past the end spoils the position of all that follow, so the whole load
  // fails rather than going on with some rows lacking a drive.
  if (row < n) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:LdReadRowDrives: Cannot read the names (0x%08lX)\n", status);
    return false;
  }
  return true;
}

bool CDataCacheVolume::LdCreateMemoryCache() {
  m_readQueue.emplace();
  if (!m_readQueue->Initialize(CACHE_READ_QUEUE_SIZE, &QueuedRead, this)) return false;
  // Comes after the queue; if either step fails, ReleaseSlot stops the queue that exists and skips
  // a memory cache that does not.
  m_memCache = m_manager.CreateMemCache(m_volume->FilterDevice(), *Header());
  return m_memCache != nullptr;
}

void CDataCacheVolume::UpdateDirectory() {
  for (ULONG block = 0; block < m_dirtyBlocks.Count(); ++block) {
    // The bit is cleared before the block is written. A row disabled during the write sets it
    // again and is picked up by the next pass; clearing it afterwards would lose that change.
    if (!(m_dirtyBlocks.ClearBits(block, DIRECTORY_BLOCK_DIRTY) & DIRECTORY_BLOCK_DIRTY)) continue;
    if (!IsMediaPresentForFile(m_mainFile)) continue;
    const ULONGLONG offset = m_dirtyBlocks.BlockOffset(block);
    const ULONG length = m_dirtyBlocks.BlockLength(block);
    if (offset + length > m_directoryLength) continue;  // never past the image
    ULONG written = 0;
    NTSTATUS status =
        m_manager.FileSystem().WriteFile(m_mainHandle, static_cast<LONGLONG>(offset), m_directory + offset, length,
                                         &written);
    // A short write leaves part of the block old on disk, so it is handled as a failure although
    // the call succeeded.
    if (NT_SUCCESS(status) && written < length) status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
      // The next pass writes it again.
      m_dirtyBlocks.SetBits(block, DIRECTORY_BLOCK_DIRTY);
      m_manager.SetDirectoryDirty();
      etrace.Write(TRACE_WARNING, "CDataCacheVolume::UpdateDirectory: Cannot update (0x%08lX) (offset=%lu, length=%lu)\n",
                   status, static_cast<ULONG>(offset), length);
      // The blocks not reached yet still carry their dirty bits and wait for the next pass along
      // with this one.
      return;
    }
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:UpdateDirectory: Updated (offset=%lu, length=%lu)\n",
                 static_cast<ULONG>(offset), length);
  }
}

bool CDataCacheVolume::ChangedBehind() {
  ULONGLONG fileId = 0;
  LONGLONG changeTime = 0;
  const NTSTATUS status = m_manager.FileSystem().QueryIdentity(m_mainHandle, &fileId, &changeTime);
  // If the file cannot be looked at, the answer is "changed", because nothing then shows that the
  // contents still match the tables in memory.
  return !NT_SUCCESS(status) || changeTime != m_loadedChangeTime;
}

void CDataCacheVolume::MarkNotValid() {
  // A later write-back of a block that shares the header's sector carries the mark as well.
  if (m_directory != nullptr) {
    auto* flags = reinterpret_cast<std::uint32_t*>(m_directory + offsetof(zv::CacheFileHeader, Flags));
    // Sets the bit atomically and keeps the other flags, since the image may be in use by others
    // at the same time.
    __atomic_or_fetch(flags, static_cast<std::uint32_t>(zv::CF_NOTVALID), __ATOMIC_SEQ_CST);
  }
  const ULONG length = static_cast<ULONG>(RoundUp(kHeaderSize, m_volume->SectorSize()));
  // The mark is put into a fresh copy of the header read from disk, not written from the directory
  // image, so the other bytes of these sectors go back as they were found.
  BYTE* sector = static_cast<BYTE*>(ZvAllocateTransferBuffer(length, true));
  if (sector == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:MarkNotValid: No memory for header\n");
    return;
  }
  CCacheFileSystem& fs = m_manager.FileSystem();
  ULONG read = 0;
  ULONG written = 0;
  NTSTATUS status = fs.ReadFile(m_mainHandle, 0, sector, length, &read);
  // Writing back a buffer that was filled only in part would overwrite good bytes, so a short read
  // prevents the write.
  if (NT_SUCCESS(status) && read < length) status = STATUS_END_OF_FILE;
  if (NT_SUCCESS(status)) {
    auto* header = reinterpret_cast<zv::CacheFileHeader*>(sector);
    header->Flags |= zv::CF_NOTVALID;
    status = fs.WriteFile(m_mainHandle, 0, sector, length, &written);
    if (NT_SUCCESS(status) && written < length) status = STATUS_UNSUCCESSFUL;
  }
  ZvFreePool(sector);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:MarkNotValid: Cannot mark the cache file (0x%08lX)\n", status);
    return;
  }
  etrace.Write(TRACE_WARNING, "CDataCacheVolume:MarkNotValid: Cache file changed by another program, no more used\n");
}

void CDataCacheVolume::DisableEntryCaching(zv::CacheEntry* entry) {
  const std::uint64_t zero = 0;
  // A last-write time of 0 no longer matches the file's, which turns the row off. It is stored
  // before the dirty bits are set, so a write-back that finds the bit set also finds the zero.
  std::memcpy(reinterpret_cast<BYTE*>(entry) + offsetof(zv::CacheEntry, LastWriteTime), &zero, sizeof zero);
  // With no blocks to mark, the row is off in memory only and the disk keeps the old time.
  if (m_dirtyBlocks.Empty()) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:DisableEntryCaching: Ask to mark block dirty with empty cache\n");
    return;
  }
  const ULONGLONG offset = static_cast<ULONGLONG>(reinterpret_cast<BYTE*>(entry) - m_directory);
  const ULONG first = m_dirtyBlocks.BlockOf(offset);
  const ULONG last = m_dirtyBlocks.LastBlockOf(offset, sizeof(zv::CacheEntry));
  // An entry can lie across a block border; both blocks then have to be written for its time to
  // reach the disk whole.
  for (ULONG block = first; block <= last; ++block) {
    m_dirtyBlocks.SetBits(block, DIRECTORY_BLOCK_DIRTY);
    m_manager.SetDirectoryDirty();
    etrace.Write(TRACE_INFORMATION,
                 "CDataCacheVolume:DisableEntryCaching: Reset time (no more cache). Mark blocks dirty (%lu - %lu)\n",
                 first, last);
  }
}

void CDataCacheVolume::CloseHandles() {
  struct Open {
    HANDLE* handle;
    PFILE_OBJECT* file;
    const char* closed;
  } opens[] = {
      {&m_mainHandle, &m_mainFile, "CDataCacheVolume:Release: Main handle closed\n"},
      {&m_syncHandle, &m_syncFile, "CDataCacheVolume:Release: Synchronous handle closed\n"},
      {&m_asyncHandle, &m_asyncFile, "CDataCacheVolume:Release: Asynchronous handle closed\n"},
  };
  for (Open& o : opens) {
    // Drops the object reference before the handle. Resetting both members makes a second call do
    // nothing, and the tests let it run after a load that opened only some of the three.
    if (*o.file != nullptr) ObfDereferenceObject(*o.file);
    *o.file = nullptr;
    if (*o.handle != NO_FILE_HANDLE) {
      ZwClose(*o.handle);
      *o.handle = NO_FILE_HANDLE;
      etrace.Write(TRACE_INFORMATION, o.closed);
    }
  }
}

void CDataCacheVolume::ReleaseSlot(bool deleteMemCache) {
  // Must come before the wait: it stops Acquire from handing out new references, so the count can
  // only run down to the readers already inside.
  m_loaded.store(0);
  // With two readers the count is 3: dropping the slot's own reference leaves 2, so it sleeps,
  // takes the reference back and tries again. When both readers are gone, 1 drops to 0 and the
  // loop ends.
  while (m_references.fetch_sub(1) - 1 > 0) {
    LARGE_INTEGER interval;
    // A negative value is a relative time: 300,000 units of 100 ns are 30 ms.
    interval.QuadPart = -RELEASE_POLL_INTERVAL;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    m_references.fetch_add(1);
  }
  // Reads use these file objects, so they are closed after the references have drained.
  CloseHandles();
  m_removable = false;
  m_scrambled = false;
  // File entries that remember this load by its key no longer match the slot.
  m_cacheKey.store(FREE_CACHE_KEY);
  m_fileSize = 0;
  m_fileId = 0;
  m_loadedChangeTime = 0;
  m_pageSize = 0;
  m_dataStart = 0;
  ZvFreePool(m_directory);
  m_directory = nullptr;
  m_directoryLength = 0;
  m_nameHashOffset = m_entryTableOffset = 0;
  ZvFreePool(m_rowDrives);
  m_rowDrives = nullptr;
  m_dirtyBlocks.Free();
  // Needs m_volume, which is therefore reset at the end. It is nullptr when the slot was claimed
  // but Load never ran.
  if (m_volume != nullptr) m_manager.VolumeTable().ClearFlags(m_volume->FilterDevice(), VF_CACHE_LOADED);
  m_volumeHint = -1;
  if (m_readQueue) {
    m_readQueue->Stop();
    m_readQueue.reset();
  }
  if (m_memCache != nullptr) m_memCache->ReleaseInstance(deleteMemCache);
  m_memCache = nullptr;
  m_volume = nullptr;
  etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:Release: Complete\n");
}

// Starts the load of one block into RAM; true means that a read was issued. Repetition comes from
// the cache manager, which is told through SetPrefetchWanted to call again, both after a started
// read and when the attempt had to be put off.
bool CDataCacheVolume::Prefetch(bool evenWhenBusy) {
  if (m_memCache == nullptr || !m_memCache->IsInMemory()) return false;
  // Background loading gives way to requests already running on the volume, unless the caller
  // insists as Load does.
  if (!evenWhenBusy && m_volume->Stress().RequestsInFlight() >= 1) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:Prefetch: Delayed\n");
    m_manager.SetPrefetchWanted();
    return false;
  }
  if (!IsMediaPresentForFile(m_mainFile)) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:Prefetch: No media is available\n");
    m_manager.SetPrefetchWanted();
    return false;
  }
  CContextItem* context = CContextItem::Create(nullptr, nullptr, nullptr);
  if (context == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:Prefetch: No memory for context\n");
    m_manager.SetPrefetchWanted();
    return false;
  }
  CCacheBuffer* buffer = m_memCache->PreparePrefetch(&context->Buffer());
  if (buffer == nullptr) {
    m_manager.SetPrefetchWanted();
    context->Release();
    return false;
  }
  // No bytes to read from the device means that all blocks are in RAM. The buffer is handed back
  // with 0 bytes delivered, and no further prefetch is asked for, which ends the chain.
  if (buffer->DeviceLength() == 0) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:Prefetch: End\n");
    m_memCache->CompleteFetch(buffer, 0);
    context->Release();
    return false;
  }
  m_manager.SetPrefetchWanted();
  // The context carries its own reference on this cache, taken before the request is issued so
  // that ReleaseSlot waits for the read. Right after a load the count goes from 1 to 2.
  AddReference();
  context->AttachCacheVolume(this);
  context->SetExpectedLength(buffer->UsefulLength());
  IssueRequest(true, context);
  // Gives up the reference this function got from Create; `context` and `buffer` must not be
  // touched after it.
  context->Release();
  return true;
}
