// Where a file lies in the loaded caches: at most one memory cache, or up to two device caches, never one on
// the file's own volume. Successive files start their search at different device caches.
#pragma once

#include <atomic>

#include "platform/nt/kernel_types.h"

class CDataCacheVolume;
class CFileEntry;

constexpr ULONG CACHE_SLOTS = 4;

// Fills the entry's two positions. `roundRobin`: the slot the next search starts at.
void FindCachePositions(CDataCacheVolume* const (&slots)[CACHE_SLOTS], std::atomic<ULONG>& roundRobin,
                        CFileEntry* entry);
