// CDataCacheVolume: one loaded cache. The cache file on one cache volume, opened three times (through the
// filter for the directory, twice below it for data reads), its header checked, its two lookup tables held
// in memory, and the memory cache in front of it. Reads of cached files find their copy here and are served
// from it, split with the file's own volume, or handed back to it.
//
// A slot is free at reference count 0; the cache manager claims it (count 1, the slot's own reference) before
// Load, readers acquire further references while it is loaded, and Release waits for them to drain.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "common/cache_file_format.h"
#include "driver/batch_processor.h"
#include "driver/block_array.h"
#include "driver/data_cache_links.h"
#include "driver/read_context_links.h"

class CContextItem;
class CFileEntry;

// Block state bit of the entry table: the block must be written back.
constexpr ULONG DIRECTORY_BLOCK_DIRTY = 0x1;
// Sectors per block of the entry table.
constexpr ULONG DIRECTORY_BLOCK_UNITS = 8;
constexpr ULONG CACHE_READ_QUEUE_SIZE = 4096;
// A read of a cached file is split with its own volume only from this length on.
constexpr ULONG SPLIT_MIN_LENGTH = 65536;
// The time between two looks at the references of a releasing cache, 100-ns units.
constexpr LONGLONG RELEASE_POLL_INTERVAL = 300'000;
// The CacheKey of a free slot; no file entry carries it.
constexpr ULONGLONG FREE_CACHE_KEY = 1;
inline HANDLE const NO_FILE_HANDLE = reinterpret_cast<HANDLE>(~ULONG_PTR(0));

class CDataCacheVolume : public CReadCacheVolume {
 public:
  explicit CDataCacheVolume(CCacheManagerLink& manager);
  ~CDataCacheVolume() override;
  CDataCacheVolume(const CDataCacheVolume&) = delete;
  CDataCacheVolume& operator=(const CDataCacheVolume&) = delete;

  // The cache manager claims a free slot: true when this call took it from 0 to 1.
  bool Claim();
  // A reference for a user; only while loaded.
  bool Acquire();
  // One more reference on a claimed slot (the loader's).
  void AddReference() { m_references.fetch_add(1); }
  // Drops one reference (CReadCacheVolume: the one a read context held).
  void Release() override;

  // `cachePath`: "\ZENVARO\" and the 8.3 name; `legacyName`: the root-level name of older installations
  // ("\zenvaro.dat"); `cacheKey`: what file entries will know this load by, never the cache file's time stamps,
  // which two files may share. True when the cache is loaded and usable; on false the caller releases the slot.
  bool Load(CCacheVolumeDevice* volume, std::u16string_view cachePath, std::u16string_view legacyName,
            ULONGLONG cacheKey);
  // Gives up the slot's own reference, waits for the others, and returns the slot to its first state.
  void ReleaseSlot(bool deleteMemCache);

  void UpdateDirectory();
  // `entry` lies in this cache's entry table.
  void DisableEntryCaching(zv::CacheEntry* entry);
  bool Prefetch(bool evenWhenBusy);
  // The cache file's index on its volume, as loaded.
  ULONGLONG FileId() const { return m_fileId; }
  // True when the cache file's change time is no longer the one it had when its load ended, or it cannot be
  // looked at. The driver's own write-backs move it too: ask only when another program wrote the file, and a
  // write made before the load then leaves the answer false. The caller holds a reference.
  bool ChangedBehind();
  // Marks the cache file on disk as not valid: no later load serves it, and the next build starts it afresh. The
  // caller holds a reference.
  void MarkNotValid();

  // Looks the file up and takes its start page into *slot. True on a hit. Only a row named on the file's own
  // drive is the file's: file indexes and name hashes repeat from one volume to another.
  bool FindInDirectory(CFileEntry* entry, LONG* slot);
  bool ChangedSinceBuild(LONGLONG changeTime) const;
  // A row matches a file of its index, last-write time and size that has not changed since the cache file was
  // last built (a last-write time can be set back; the change time cannot). A row that does not match is
  // disabled.
  bool CheckGetCachePosition(zv::CacheEntry* cacheEntry, LONGLONG lastWriteTime, LONGLONG changeTime,
                             LONGLONG fileSize, LONG* slot);

  // Serves a read of a tracked file; the caller's acquired reference goes to the context. The caller keeps
  // its own reference on the context.
  NTSTATUS ReadData(CContextItem* context);
  // A fast-I/O read of a file in a memory cache; true when served.
  bool FastReadData(CReadSourceVolume* source, CFileEntry* entry, PFILE_OBJECT file, LONGLONG offset,
                    ULONG length, PVOID buffer, PIO_STATUS_BLOCK status);
  // True when `first` should serve a read of `length` rather than `second`.
  static bool PreferFirst(CDataCacheVolume* first, CDataCacheVolume* second, ULONG length);

  // CReadCacheVolume.
  void CompleteFetch(CCacheBuffer* buffer, ULONG delivered) override;

  bool Loaded() const { return m_loaded.load() != 0; }
  LONG References() const { return m_references.load(); }
  ULONGLONG CacheKey() const { return m_cacheKey.load(); }
  bool IsMemoryCache() const;
  LONG VolumeHint() const { return m_volumeHint; }
  // The volume that holds the cache file; nullptr when the slot is free.
  CCacheVolumeDevice* VolumeDevice() const { return m_volume; }
  ULONGLONG FileSize() const { return m_fileSize; }
  const zv::CacheFileHeader* Header() const;
  ULONG EntryCount() const;
  // The in-memory entry table (tests and the content checks).
  zv::CacheEntry* Entry(ULONG index);
  const CBlockArray& DirtyBlocks() const { return m_dirtyBlocks; }

 private:
  bool LdOpenFiles(std::u16string_view cachePath, std::u16string_view legacyName);
  NTSTATUS LdOpenMainHandle(std::u16string_view cachePath, std::u16string_view legacyName);
  NTSTATUS LdMoveOldCacheFile(std::u16string_view cachePath, std::u16string_view legacyName);
  bool LdOpenDataHandles(std::u16string_view cachePath);
  bool LdCheckWriters(std::u16string_view cachePath);
  bool LdCheckAndDisableAttrUpdate();
  // The file a reader handle opened by name is the one the main handle holds and the writers check passed.
  bool LdSameFile(HANDLE handle);
  // Replaces the directory image by `length` bytes read from offset 0.
  bool LdReadDirectory(ULONG length, ULONG* read, const char* noMemory, const char* readFailed);
  bool LdLoadAndCheckHdr();
  bool LdReloadFullDirectory();
  // Takes the drive letter of each row's name from the cache file's name table into m_rowDrives.
  bool LdReadRowDrives();
  bool LdCreateMemoryCache();
  void CloseHandles();

  NTSTATUS PerformRead(bool synchronous, CContextItem* context);
  NTSTATUS IssueRequest(bool synchronousReader, CContextItem* context);
  bool ReleaseRequested() const;
  static NTSTATUS ReadCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS SplitOriginalReadCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static void QueuedRead(PVOID self, PVOID context);

  CCacheManagerLink& m_manager;
  std::atomic<LONG> m_references{0};
  std::atomic<BYTE> m_loaded{0};
  CCacheVolumeDevice* m_volume = nullptr;
  LONG m_volumeHint = -1;
  bool m_removable = false;
  bool m_scrambled = false;
  std::atomic<ULONGLONG> m_cacheKey{FREE_CACHE_KEY};
  ULONGLONG m_fileSize = 0;
  ULONGLONG m_fileId = 0;
  // The cache file's change time once its load changed nothing more in it.
  LONGLONG m_loadedChangeTime = 0;
  HANDLE m_mainHandle = NO_FILE_HANDLE;
  PFILE_OBJECT m_mainFile = nullptr;
  HANDLE m_syncHandle = NO_FILE_HANDLE;
  PFILE_OBJECT m_syncFile = nullptr;
  HANDLE m_asyncHandle = NO_FILE_HANDLE;
  PFILE_OBJECT m_asyncFile = nullptr;
  ULONG m_pageSize = 0;
  ULONGLONG m_dataStart = 0;
  BYTE* m_directory = nullptr;
  ULONG m_directoryLength = 0;
  ULONG m_nameHashOffset = 0;
  ULONG m_entryTableOffset = 0;
  WCHAR* m_rowDrives = nullptr;  // one per row of the entry table
  CBlockArray m_dirtyBlocks;
  CMemCacheLink* m_memCache = nullptr;
  // A stopped processor does not start again: each load has its own.
  std::optional<CBatchProcessor> m_readQueue;
};
