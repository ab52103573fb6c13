// The loaded caches as the volume filter's reads see them: the cache that file entries know by a key.
#pragma once

#include "platform/base/win_types.h"

class CDataCacheVolume;

class LoadedCacheCalls {
 public:
  virtual ~LoadedCacheCalls() = default;
  // Acquired (the caller drops it with Release), or nullptr when no loaded cache has this key.
  virtual CDataCacheVolume* FindLoadedCache(ULONGLONG cacheKey) = 0;
};
