/*
 * Searches in two passes. The first collects the loaded caches, starting at the round-robin slot,
 * with a memory cache moved to the front and device caches on the file's own volume left out. The
 * second acquires each candidate again and records where its directory has the file, ending after
 * a memory cache hit or two device cache hits.
 */
#include "driver/cache_positions.h"

#include "driver/data_cache_volume.h"
#include "driver/file_entry.h"

void FindCachePositions(CDataCacheVolume* const (&slots)[CACHE_SLOTS], std::atomic<ULONG>& roundRobin,
                        CFileEntry* entry) {
  entry->ClearCacheKeys();
  const ULONG start = roundRobin.load() % CACHE_SLOTS;
  CDataCacheVolume* candidates[CACHE_SLOTS];
  ULONG count = 0;
  for (ULONG k = 0; k < CACHE_SLOTS; ++k) {
    CDataCacheVolume* cache = slots[(start + k) % CACHE_SLOTS];
    if (cache == nullptr || !cache->Acquire()) continue;
    if (cache->IsMemoryCache()) {
      if (count > 0) candidates[count] = candidates[0];
      candidates[0] = cache;
      ++count;
    } else if (cache->VolumeHint() != entry->VolumeHint()) {
      candidates[count++] = cache;
    }
    cache->Release();
  }
  int position = 0;
  for (ULONG k = 0; k < count && position < 2; ++k) {
    CDataCacheVolume* cache = candidates[k];
    if (!cache->Acquire()) continue;
    const bool memory = cache->IsMemoryCache();
    // No reference was held between the passes, so the slot may have changed its volume.
    if (!memory && cache->VolumeHint() == entry->VolumeHint()) {
      cache->Release();
      continue;
    }
    if (cache->FindInDirectory(entry, entry->StartPageSlot(position))) {
      entry->StoreCacheKey(position, cache->CacheKey(), memory);
      cache->Release();
      if (memory || position == 1) return;
      // With candidates in slots 1 and 2, a first hit in slot 1 makes the next search start at
      // slot 2.
      for (ULONG s = 0; s < CACHE_SLOTS; ++s) {
        if (slots[s] == candidates[(k + 1) % count]) roundRobin.store(s);
      }
      ++position;
      continue;
    }
    cache->Release();
  }
}
