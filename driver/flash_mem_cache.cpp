/*
 * Hands out plain buffers with no cached data behind them, and manages the pool memory of the
 * object itself.
 */
#include "driver/flash_mem_cache.h"

#include <new>

#include "driver/driver_pool.h"
#include "driver/trace_channel.h"

// A buffer the caller brings is used as it is; only without one is a new one taken from the list.
CCacheBuffer* CMemCache::TakeBuffer(CCacheBuffer* given) {
  return given != nullptr ? given : CCacheBuffer::AllocateFromList();
}

CFlashMemCache* CFlashMemCache::CreateInstance(PDEVICE_OBJECT, const zv::CacheFileHeader& header) {
  void* memory = ZvAllocatePool(sizeof(CFlashMemCache));
  if (memory == nullptr) {
    etrace.Write(TRACE_ERROR, "CFlashMemCache:CreateInstance: No memory for memory cache reader\n");
    return nullptr;
  }
  auto* cache = new (memory) CFlashMemCache;
  cache->Initialize(header);
  return cache;
}

bool CFlashMemCache::Initialize(const zv::CacheFileHeader& header) {
  m_size = header.FileSize;
  return true;
}

// Destroys the object whatever the argument says; placement new in pool memory calls for an
// explicit destructor.
void CFlashMemCache::ReleaseInstance(bool) {
  this->~CFlashMemCache();
  ZvFreePool(this);
}

void CFlashMemCache::CompleteFetch(CCacheBuffer* buffer, ULONG) { buffer->Release(); }
