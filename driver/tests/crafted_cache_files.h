// Cache files that must not load: foreign, damaged, crafted to overflow the driver's arithmetic, or open to
// anybody, each with the trace that says why. The checks run them over a stand-in file system and over hostfs.
#pragma once

#include <functional>
#include <vector>

#include "driver/cache_file_system.h"

namespace zv::test {

struct CraftedCacheFile {
  const char* Name;
  std::function<void(std::vector<BYTE>&)> Image;    // changes the bytes of a good cache file; none: kept
  std::function<void(CacheFileWriters&)> Writers;   // changes who may use it (root's, 0600 in a 0755 folder)
  ULONG AdminGroup;
  bool CachingStopped;
  const char* Trace;
};

// The good cache file's writers.
inline constexpr CacheFileWriters kRootWriters{0, 0, 0600, 0, 0, 0755};

const std::vector<CraftedCacheFile>& CraftedCacheFiles();

}  // namespace zv::test
