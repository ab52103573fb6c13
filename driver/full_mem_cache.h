// The memory cache that holds a whole cache file in RAM: unmanaged RAM first (when the file asks for it and the
// detector found some), managed pages for the rest. Blocks load from the file in the background or on demand and
// then serve reads without device I/O; writes through the filter keep them current. There is one in the driver.
#pragma once

#include <atomic>

#include "driver/mem_cache.h"
#include "driver/mem_cache_links.h"
#include "platform/nt/callback_object.h"

// Block state bits.
constexpr ULONG MCB_LOADED = 0x2;
constexpr ULONG MCB_STALE = 0x4;  // the file changed while a load of the block was under way

class CFullMemCache : public CMemCache {
 public:
  // The driver's memory cache, set up from the header; nullptr without memory, when it belongs to another volume,
  // or when it cannot be set up (it is then gone).
  static CFullMemCache* CreateInstance(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header);
  // The driver's memory cache when it belongs to this volume, else nullptr.
  static CFullMemCache* Find(PDEVICE_OBJECT volume);
  // The driver stops: its memory cache goes, whichever volume it belongs to.
  static void DeleteInstance();

  bool Initialize(const zv::CacheFileHeader& header) override;
  void ReleaseInstance(bool deleteObject) override;
  void InvalidateAll() override;
  bool IsInMemory() const override { return true; }
  CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) override;
  CCacheBuffer* PrepareFetch(ULONGLONG position, ULONG length, ULONG flags, CCacheBuffer* buffer) override;
  CCacheBuffer* PrepareUpdate(ULONGLONG position, ULONG length, CCacheBuffer* buffer) override;
  void CompleteFetch(CCacheBuffer* buffer, ULONG bytes) override;
  void InvalidateRange(ULONGLONG position, ULONGLONG length) override;

  ULONGLONG Size() const { return m_size; }
  ULONGLONG UnmanagedSize() const { return m_unmanagedSize; }
  PMDL ManagedPages() const { return m_pages; }
  const IBlockArray* Blocks() const { return m_blocks; }

 private:
  explicit CFullMemCache(PDEVICE_OBJECT volume);
  ~CFullMemCache() override;

  bool AllocMem(ULONGLONG bytes, bool unmanaged);
  void FreeMemory();
  bool Usable() const;
  bool MapRange(CCacheBuffer* buffer, ULONG copyMode) const;
  // True when the RAM copy of the header is loaded and equals the file's.
  bool HeaderStillInRam(const zv::CacheFileHeader& header);
  // Not loaded; a load under way will not mark them loaded.
  void InvalidateBlocks(ULONG first, ULONG last);
  void LowerReferences(ULONG first, ULONG last);
  void MarkLoaded(ULONG block);
  static void OnPower(PVOID context, PVOID argument1, PVOID argument2);

  PDEVICE_OBJECT m_volume;
  ULONGLONG m_size = 0;
  PMDL m_pages = nullptr;
  ULONG m_kind = 0;
  ULONGLONG m_unmanagedStart = 0;
  ULONGLONG m_unmanagedSize = 0;
  IBlockArray* m_blocks = nullptr;
  PCALLBACK_OBJECT m_powerObject = nullptr;
  PVOID m_powerRegistration = nullptr;
  std::atomic<UCHAR> m_ready{1};
};
