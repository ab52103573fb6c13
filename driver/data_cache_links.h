// What a loaded cache needs of the pieces around it: the cache manager that owns it, the volume filter on the
// volume that holds the cache file, and the memory cache between its reader and the cache file.
#pragma once

#include <string_view>

#include "common/cache_file_format.h"
#include "driver/cache_statistics.h"
#include "driver/stress_level.h"

class CCacheBuffer;
class CCacheFileSystem;
class CVolumeInfo;
class UnMemChecker;

// Flags of a fetch.
constexpr ULONG MC_FETCH_SYNCHRONOUS = 0x1;  // the caller's thread waits for the read
constexpr ULONG MC_FETCH_LOAD = 0x2;         // blocks not in RAM may be loaded from the cache file

class CMemCacheLink {
 public:
  virtual ~CMemCacheLink() = default;
  // True when the cache's data is held in RAM.
  virtual bool IsInMemory() const = 0;
  // A buffer for loading the next block not yet in RAM (nothing to read from the device when all are), or
  // nullptr.
  virtual CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) = 0;
  // A buffer for a read of (position, length) of the cache file, `buffer` or one of its own; nullptr when it
  // cannot. A cache that holds no data leaves `buffer` empty.
  virtual CCacheBuffer* PrepareFetch(ULONGLONG position, ULONG length, ULONG flags, CCacheBuffer* buffer) = 0;
  virtual void CompleteFetch(CCacheBuffer* buffer, ULONG delivered) = 0;
  // The owning cache volume lets go; with `deleteObject` the object goes too.
  virtual void ReleaseInstance(bool deleteObject) = 0;
};

class CCacheManagerLink {
 public:
  virtual ~CCacheManagerLink() = default;
  virtual bool CachingOn() = 0;
  virtual bool PowerSaveMode() = 0;
  virtual void SetDirectoryDirty() = 0;
  virtual void SetPrefetchWanted() = 0;
  // Raises the cache manager's read counters for the event.
  virtual void CountRead(ReadEvent event, ULONG bytes) = 0;
  virtual CVolumeInfo& VolumeTable() = 0;
  // nullptr when the driver has no detector.
  virtual UnMemChecker* UnmanagedMemory() = 0;
  virtual CCacheFileSystem& FileSystem() = 0;
  // Besides root, the group that may write cache files; NO_ADMIN_GROUP when there is none.
  virtual ULONG AdminGroup() = 0;
  // The memory cache for a cache file of this header: one in RAM when the header carries CF_MEMORY.
  virtual CMemCacheLink* CreateMemCache(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header) = 0;
  // The drive letter of the volume with this hint and serial number, upper case; 0 when it is not known.
  virtual WCHAR DriveLetterOf(USHORT volumeHint, ULONG volumeSerial) = 0;
};

// The volume filter on a volume: a cache volume holds its cache file there.
class CCacheVolumeDevice {
 public:
  virtual ~CCacheVolumeDevice() = default;
  virtual PDEVICE_OBJECT FilterDevice() = 0;
  // The device below the filter; nullptr once the filter left its volume.
  virtual PDEVICE_OBJECT LowerDevice() = 0;
  // "\Device\..." of the volume.
  virtual std::u16string_view DeviceName() = 0;
  virtual USHORT SectorSize() = 0;
  virtual bool RemovableMedia() = 0;
  virtual CStressLevel& Stress() = 0;
  // True while the cache manager waits to release this volume's cache.
  virtual bool ReleasePending() = 0;
};
