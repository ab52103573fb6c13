/*
 * Chooses the kind of memory cache by the header's CF_MEMORY flag, and reports a volume without a
 * known drive letter as 0 instead of an empty optional.
 */
#include "driver/cache_manager_link.h"

#include "driver/flash_mem_cache.h"
#include "driver/full_mem_cache.h"
#include "driver/volume_info.h"

CMemCacheLink* CDataCacheLink::CreateMemCache(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header) {
  if (header.Flags & zv::CF_MEMORY) return CFullMemCache::CreateInstance(volume, header);
  return CFlashMemCache::CreateInstance(volume, header);
}

WCHAR CDataCacheLink::DriveLetterOf(USHORT volumeHint, ULONG volumeSerial) {
  return m_volumes.DriveLetterOf(volumeHint, volumeSerial).value_or(0);
}
