// CDataCache: the driver's one cache manager. It owns the use of the four cache slots that device caches and
// memory caches share, numbers the cache file of every volume, switches caching on and off, and runs every
// load, release, directory write-back and fill start of a cache on its own worker thread, in posting order.
// It also keeps the read statistics and the count of ten-minute periods without a journal collection.
#pragma once

#include <atomic>
#include <string_view>

#include "driver/batch_processor.h"
#include "driver/cache_manager_peers.h"
#include "driver/cache_path.h"
#include "driver/cache_positions.h"
#include "driver/cache_statistics.h"

constexpr ULONG CACHE_QUEUE_SIZE = 128;
constexpr ULONG CACHE_FILE_NAME_CHARS = 260;
// The longest a poster waits for a barrier or for the release of a volume's cache.
constexpr ULONG CACHE_WAIT_MS = 3000;

enum CacheMessageType : ULONG {
  CM_MOUNT_AND_VERIFY = 1,
  CM_MOUNT = 2,
  CM_BARRIER = 3,
  CM_UNMOUNT = 4,  // and delete the volume's memory cache
  CM_RELEASE_ALL = 5,
  CM_UPDATE_DIRECTORY = 6,
  CM_VERIFY = 7,
  CM_PREFETCH = 9,
  CM_UNMOUNT_KEEP_MEMORY = 10,
};

enum class MountMode {
  Mount = 0,    // the volume was mounted
  Remount = 1,  // after an unlock or a re-enable
  Lookup = 2,   // caching was switched on again
};

class CPostCompletion;

// Keys of loaded caches count up from here: 0 is no key in a file entry, 1 the key of a free slot.
constexpr ULONGLONG FIRST_CACHE_KEY = 2;

struct CacheManagerPeers {
  VolumeFilterCalls& Volumes;
  MemCacheCalls& MemCaches;
  JournalCalls& Journal;
  const BusyAccount& Busy = g_FixedVolumesBusy;
};

class CDataCache : public CBatchProcessor {
 public:
  // The slots belong to the caller and must outlive the manager.
  CDataCache(CacheSlotCalls* const (&slots)[CACHE_SLOTS], const CacheManagerPeers& peers);
  ~CDataCache() override;

  // Reads the settings, builds the cache path and the scramble table, starts the worker. False when the worker
  // cannot be had. Passive level.
  bool InitCache();
  // The first volume with a serial number numbers the machine's cache files (kept in the settings). Passive.
  void SetCacheFileIndex(ULONG serialNumber);
  CachePathText CachePath() const;
  // The name of an older installation's cache file at a volume root.
  std::u16string_view CacheFileName() const { return std::u16string_view(m_cacheFileName); }

  void SetCaching(bool on) { m_cachingEnabled.store(on); }
  bool IsCachingOn() const { return m_cachingEnabled.load(); }
  void SetPowerSave(bool on) { m_powerSave.store(on); }
  bool IsPowerSave() const { return m_powerSave.load(); }
  // From now on no cache is loaded.
  void SetShuttingDown() { m_shuttingDown.store(true); }

  // Any thread, up to DISPATCH_LEVEL; the waits happen only at passive level and last at most CACHE_WAIT_MS.
  void PostMount(PDEVICE_OBJECT volume, MountMode mode);
  void PostUnmount(PDEVICE_OBJECT volume, bool wait, bool deleteMemoryCache);
  // PostMount in its lookup mode for every volume filter.
  void LoadAllCaches();
  void PostReleaseAll();
  // Returns once the worker handled everything posted before, or after `timeoutMs`.
  void PostBarrier(ULONG timeoutMs = CACHE_WAIT_MS);
  void PostVerify();

  // The control device's timer: the directory write-back every third tick, the memory-cache fill every tick.
  void DirectoryTick();
  void PrefetchTick();
  void SetDirectoryDirty() { m_directoryDirty.store(true); }
  void SetPrefetchWanted() { m_prefetchWanted.store(true); }

  // The loaded cache that file entries know by `cacheKey`, acquired (the caller drops the reference), or nullptr.
  CacheSlotCalls* FindLoadedCache(ULONGLONG cacheKey);

  // The journal's count of whole ten-minute periods without a collection, as of its last addition; 0 at a
  // collection.
  void SetIdlePeriods(ULONG periods) { m_idlePeriods.store(periods); }
  ULONG IdlePeriods() const { return m_idlePeriods.load(); }
  // No read is served from a cache: caching is off, or the journal went uncollected for ten minutes.
  bool IsCachingSuspended() const { return !IsCachingOn() || IdlePeriods() != 0; }

  CCacheStatistics& Statistics() { return m_statistics; }

 protected:
  void ProcessMessage(PVOID message) override;

 private:
  struct Message;
  // Queues a message; it consumes `completion`'s message reference in every case. False when it was not queued.
  bool Post(ULONG type, PDEVICE_OBJECT volume, CPostCompletion* completion = nullptr);
  static void FreeMessage(Message* message);
  static void CompleteWaiter(Message* message);
  // Posts and, at passive level with `wait`, waits for the worker to reach the message.
  bool PostAndWait(ULONG type, PDEVICE_OBJECT volume, bool wait, ULONG timeoutMs);
  static void MountForLookup(PDEVICE_OBJECT volume, PVOID cache);

  // The worker's steps.
  // The slot whose loaded cache lies on `volume`, or nullptr.
  CacheSlotCalls* FindLoadedSlot(PDEVICE_OBJECT volume);
  void Mount(PDEVICE_OBJECT volume, bool verify);
  void Unmount(Message* message);
  void ReleaseAll();
  void UpdateDirectories();
  void Prefetch();

  CacheSlotCalls* m_slots[CACHE_SLOTS];
  VolumeFilterCalls& m_volumes;
  MemCacheCalls& m_memCaches;
  JournalCalls& m_journal;
  CCacheStatistics m_statistics;

  WCHAR m_cacheFileName[CACHE_FILE_NAME_CHARS] = {};
  std::atomic<ULONG> m_cacheFileIndex{0};
  std::atomic<ULONG> m_cacheFileSuffix{0};
  std::atomic<bool> m_numberingFixed{false};  // a numbering setting has another type: never written
  std::atomic<ULONGLONG> m_nextCacheKey{FIRST_CACHE_KEY};

  std::atomic<bool> m_cachingEnabled{true};
  std::atomic<bool> m_powerSave{false};
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<bool> m_directoryDirty{false};
  std::atomic<bool> m_directoryPosted{false};
  std::atomic<bool> m_prefetchWanted{false};
  std::atomic<bool> m_prefetchPosted{false};
  std::atomic<ULONG> m_idlePeriods{0};
};
