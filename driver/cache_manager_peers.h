// What the cache manager asks of the pieces around it: its cache slots, the memory caches, the volume filters
// and the change journal. It reaches them through these calls only.
#pragma once

#include <string_view>

#include "platform/nt/device_object.h"

// One of the manager's four cache slots: a cache file on a cache volume, loaded and held in memory. The
// manager's worker thread is the only one that claims, loads and releases; readers acquire.
class CacheSlotCalls {
 public:
  virtual ~CacheSlotCalls() = default;

  // Free -> claimed: true when this call took the slot's own reference (count 0 -> 1).
  virtual bool Claim() = 0;
  // One more reference on a claimed slot (the loader's).
  virtual void AddReference() = 0;
  // A reference, only while the cache is loaded; paired with DropReference.
  virtual bool Acquire() = 0;
  virtual void DropReference() = 0;
  virtual bool IsLoaded() const = 0;
  // The cache volume; nullptr when the slot is free.
  virtual PDEVICE_OBJECT Volume() const = 0;
  // What file entries record to name this loaded cache: the key given to Load; 1 when the slot is free.
  virtual ULONGLONG CacheKey() const = 0;

  // Opens and checks the cache file `cachePath` of `volume` (moving an older installation's `legacyName` from
  // the volume root there first) and keeps `cacheKey` as its key. True when the cache is loaded and usable.
  virtual bool Load(PDEVICE_OBJECT volume, std::u16string_view cachePath, std::u16string_view legacyName,
                    ULONGLONG cacheKey) = 0;
  // Waits for the other holders to let go, closes everything and frees the slot; the slot's memory cache
  // object goes too with `deleteMemoryCache`, otherwise a memory cache keeps its RAM for the next load.
  virtual void Release(bool deleteMemoryCache) = 0;
  // Writes the changed blocks of the entry table back to the cache file.
  virtual void UpdateDirectory() = 0;
  // Issues the next fill read of a memory cache; true when a read was issued.
  virtual bool Prefetch(bool evenWhenBusy) = 0;
};

// The driver's memory caches.
class MemCacheCalls {
 public:
  virtual ~MemCacheCalls() = default;
  // When the driver's one RAM-holding memory cache exists and belongs to `volume`: hands it its release (with
  // `deleteObject` it is destroyed, otherwise it stays for the next load).
  virtual void ReleaseMemCacheOfVolume(PDEVICE_OBJECT volume, bool deleteObject) = 0;
};

using ENUM_VOLUMES_ROUTINE = void (*)(PDEVICE_OBJECT volume, PVOID argument);

// The volume filters and their listing by the control device.
class VolumeFilterCalls {
 public:
  virtual ~VolumeFilterCalls() = default;
  // Calls `routine` once for every volume filter device of the driver.
  virtual void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) = 0;
  // Locked or dismounted for exclusive access.
  virtual bool IsLocked(PDEVICE_OBJECT volume) = 0;
  // The volume has a mounted file system.
  virtual bool IsMediaPresent(PDEVICE_OBJECT volume) = 0;
  // Releases of the volume's cache that were posted and not yet done; reads of its cache stop while it is not 0.
  virtual void RaiseReleaseCount(PDEVICE_OBJECT volume) = 0;
  virtual void LowerReleaseCount(PDEVICE_OBJECT volume) = 0;
  virtual LONG ReleaseCount(PDEVICE_OBJECT volume) = 0;
};

// The change journal.
class JournalCalls {
 public:
  virtual ~JournalCalls() = default;
  // Queues the comparison of every journal file with the loaded caches.
  virtual void RequestCacheVerify() = 0;
};
