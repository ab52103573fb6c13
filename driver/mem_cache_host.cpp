/*
 * Places the memory caches' block arrays in driver pool, forwards their prefetch wish, and
 * releases a volume's full memory cache, doing nothing when none is found.
 */
#include "driver/mem_cache_host.h"

#include <new>

#include "driver/data_cache.h"
#include "driver/driver_pool.h"
#include "driver/full_mem_cache.h"

IBlockArray* CDriverMemCacheHost::CreateBlockArray() {
  void* memory = ZvAllocatePool(sizeof(CMemCacheBlocks));
  return memory != nullptr ? new (memory) CMemCacheBlocks : nullptr;
}

void CDriverMemCacheHost::DeleteBlockArray(IBlockArray* blocks) {
  auto* own = static_cast<CMemCacheBlocks*>(blocks);
  // The object was built by placement new, so its destructor has to run by hand before the pool
  // goes.
  own->~CMemCacheBlocks();
  ZvFreePool(own);
}

void CDriverMemCacheHost::SetPrefetchWanted() { m_manager.SetPrefetchWanted(); }

void CDriverMemCaches::ReleaseMemCacheOfVolume(PDEVICE_OBJECT volume, bool deleteObject) {
  if (CFullMemCache* cache = CFullMemCache::Find(volume)) cache->ReleaseInstance(deleteObject);
}
