/*
 * Tries to serve a fast read from a loaded memory cache; false leaves the read to the caller.
 */
#include "driver/fast_io_read.h"

#include "driver/data_cache.h"
#include "driver/data_cache_volume.h"
#include "driver/file_entry.h"
#include "driver/loaded_cache_calls.h"
#include "driver/open_files_storage.h"

bool CachedFastRead(CDataCache& manager, LoadedCacheCalls& loaded, COpenFilesStorage& storage,
                    CReadSourceVolume& source, bool offlineReader, PFILE_OBJECT file, LONGLONG offset, ULONG length,
                    PVOID buffer, PIO_STATUS_BLOCK status) {
  CFileEntry* entry = storage.fdLookupItem(file);
  if (entry == nullptr) return false;
  bool served = false;
  if (!offlineReader && !manager.IsCachingSuspended() && entry->IsCached() &&
      (entry->Flags() & FE_IN_MEMORY_CACHE) != 0) {
    // Only position 0 is tried, because FE_IN_MEMORY_CACHE describes that position. The cache
    // found is released after the copy.
    if (CDataCacheVolume* cache = loaded.FindLoadedCache(entry->CacheKey(0))) {
      served = cache->FastReadData(&source, entry, file, offset, length, buffer, status);
      cache->Release();
    } else {
      entry->SetState(FE_LOOKUP_POSITIONS);
    }
  }
  // Balances the lookup's reference, so paths past the null test must end here.
  entry->ReleaseRef();
  return served;
}
