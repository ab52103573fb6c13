// The driver's caches put together: the cache manager with its four slots, each a loaded cache, the memory
// caches' host, and the file system calls the caches make. The control device makes one at start-up; the volume
// filters, the journal and the control requests reach the caches through it.
#pragma once

#include <atomic>

#include "driver/cache_manager_link.h"
#include "driver/cache_position_calls.h"
#include "driver/cache_slot.h"
#include "driver/data_cache.h"
#include "driver/journal_cache_link.h"
#include "driver/loaded_cache_calls.h"
#include "driver/mem_cache_host.h"
#include "driver/zw_cache_file_system.h"

// What the rest of the driver gives the caches.
struct DriverCachesSetup {
  CVolumeInfo& Volumes;
  CacheVolumeDevices& CacheVolumes;
  VolumeFilterCalls& Filters;
  JournalCalls& Journal;
  UnMemChecker* UnmanagedMemory = nullptr;
  ULONG AdminGroup = NO_ADMIN_GROUP;
};

class CDriverCaches : public CJournalCacheLink, public CachePositionCalls, public LoadedCacheCalls {
 public:
  explicit CDriverCaches(const DriverCachesSetup& setup);
  // Stops the manager's worker, then lets every cache and the memory cache go.
  ~CDriverCaches() override;
  CDriverCaches(const CDriverCaches&) = delete;
  CDriverCaches& operator=(const CDriverCaches&) = delete;

  // Hosts the memory caches and starts the cache manager; false when the manager cannot start. Passive level.
  bool Initialize();

  CDataCache& Manager() { return m_manager; }
  // Where a file lies in the loaded caches, into its entry (after an open, or when its cache went).
  void FindCachePositions(CFileEntry* entry) override;
  // The loaded cache that file entries know by `cacheKey`, acquired (the caller drops it with Release), or
  // nullptr.
  CDataCacheVolume* FindLoadedCache(ULONGLONG cacheKey) override;
  ULONG StopCachesChangedBehind(ULONGLONG fileId, bool nameGone) override;

  // CJournalCacheLink.
  void SetIdlePeriods(ULONG periods) override { m_manager.SetIdlePeriods(periods); }
  void CompareWithCaches(CFileEntry* entry) override { FindCachePositions(entry); }

 private:
  struct Slot {
    Slot(CCacheManagerLink& link, CacheVolumeDevices& devices) : Cache(link), Calls(Cache, devices) {}
    CDataCacheVolume Cache;
    CCacheSlot Calls;
  };

  CZwCacheFileSystem m_fileSystem;
  CDataCacheLink m_link;
  CDriverMemCacheHost m_memCacheHost;
  CDriverMemCaches m_memCaches;
  Slot m_slots[CACHE_SLOTS];
  CacheSlotCalls* const m_slotCalls[CACHE_SLOTS];
  CDataCacheVolume* const m_caches[CACHE_SLOTS];
  CDataCache m_manager;
  std::atomic<ULONG> m_roundRobin{0};
};
