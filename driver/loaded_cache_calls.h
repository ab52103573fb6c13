// The loaded caches as the volume filter's reads see them: the cache that file entries know by a key.
#pragma once

#include "platform/base/win_types.h"

class CDataCacheVolume;

class LoadedCacheCalls {
 public:
  virtual ~LoadedCacheCalls() = default;
  // Acquired (the caller drops it with Release), or nullptr when no loaded cache has this key.
  virtual CDataCacheVolume* FindLoadedCache(ULONGLONG cacheKey) = 0;
  // Another program wrote the file `fileId` (0: some file, not told which) behind the filter. A loaded cache
  // whose cache file that was, and whose content changed since the load, serves nothing more: its release is
  // posted and the file marked not valid. When `nameGone` (the file was deleted or moved away), its volume
  // holds no cache file any more either. Returns how many caches were stopped. Passive level.
  virtual ULONG StopCachesChangedBehind(ULONGLONG fileId, bool nameGone) = 0;
};
