// The memory cache of a cache that lives on a device only: it holds nothing, so every read goes to the file.
#pragma once

#include "driver/mem_cache.h"

class CFlashMemCache : public CMemCache {
 public:
  // nullptr without memory.
  static CFlashMemCache* CreateInstance(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header);

  bool Initialize(const zv::CacheFileHeader& header) override;
  void ReleaseInstance(bool deleteObject) override;
  void InvalidateAll() override {}
  bool IsInMemory() const override { return false; }
  CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) override { return TakeBuffer(buffer); }
  CCacheBuffer* PrepareFetch(ULONGLONG, ULONG, ULONG, CCacheBuffer* buffer) override { return TakeBuffer(buffer); }
  CCacheBuffer* PrepareUpdate(ULONGLONG, ULONG, CCacheBuffer*) override { return nullptr; }
  void CompleteFetch(CCacheBuffer* buffer, ULONG bytes) override;
  void InvalidateRange(ULONGLONG, ULONGLONG) override {}

 private:
  ULONGLONG m_size = 0;
};
