// The memory caches' side of the driver: their block arrays are the cache volume's CBlockArray, their wish to go
// on filling goes to the cache manager, and the cache manager hands the one RAM-holding memory cache its release.
#pragma once

#include "driver/block_array.h"
#include "driver/cache_manager_peers.h"
#include "driver/mem_cache_links.h"

class CDataCache;

// Passes the calls on to a CBlockArray it holds by value. The interface's destructor is protected
// and not virtual, so an array cannot be deleted through IBlockArray;
// CDriverMemCacheHost::DeleteBlockArray casts back to this class to destroy it.
class CMemCacheBlocks final : public IBlockArray {
 public:
  // The pool type is reduced to one flag: PagedPool gives true and any other type gives false.
  bool Build(POOL_TYPE pool, ULONGLONG firstByte, ULONGLONG length, ULONG unitSize, ULONG unitsPerBlock) override {
    return m_blocks.Build(pool == PagedPool, firstByte, length, unitSize, unitsPerBlock);
  }
  ULONG BlockCount() const override { return m_blocks.Count(); }
  ULONGLONG BlockOffset(ULONG block) const override { return m_blocks.BlockOffset(block); }
  ULONG BlockLength(ULONG block) const override { return m_blocks.BlockLength(block); }
  ULONG BlockOfOffset(ULONGLONG offset) const override { return m_blocks.BlockOf(offset); }
  ULONG BlockOfLastByte(ULONGLONG offset, ULONG length) const override { return m_blocks.LastBlockOf(offset, length); }
  ULONG SetBits(ULONG block, ULONG bits) override { return m_blocks.SetBits(block, bits); }
  ULONG ClearBits(ULONG block, ULONG bits) override { return m_blocks.ClearBits(block, bits); }
  ULONG State(ULONG block) const override { return m_blocks.State(block); }
  LONG AddReference(ULONG block) override { return m_blocks.AddReference(block); }
  LONG DropReference(ULONG block) override { return m_blocks.DropReference(block); }
  LONG References(ULONG block) const override { return m_blocks.References(block); }

 private:
  CBlockArray m_blocks;
};

// Holds a reference to the manager and a plain pointer to the detector and frees neither, so both
// must live as long as the host is used.
class CDriverMemCacheHost final : public IMemCacheHost {
 public:
  CDriverMemCacheHost(CDataCache& manager, UnMemChecker* unmanagedMemory)
      : m_manager(manager), m_unmanagedMemory(unmanagedMemory) {}

  IBlockArray* CreateBlockArray() override;
  // `blocks` must come from CreateBlockArray and must not be nullptr: the static cast behind this
  // checks neither.
  void DeleteBlockArray(IBlockArray* blocks) override;
  void SetPrefetchWanted() override;
  UnMemChecker* UnmanagedMemory() override { return m_unmanagedMemory; }

 private:
  CDataCache& m_manager;
  UnMemChecker* m_unmanagedMemory;
};

class CDriverMemCaches : public MemCacheCalls {
 public:
  void ReleaseMemCacheOfVolume(PDEVICE_OBJECT volume, bool deleteObject) override;
};
