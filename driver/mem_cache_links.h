// What the memory caches use of the cache volume's side of the driver: the block array that divides a cache file
// into blocks, the cache manager's prefetch-wanted flag, and the unmanaged-memory detector of this start.
#pragma once

#include "platform/nt/pool.h"

class UnMemChecker;

// A byte range of a file in blocks of whole units; each block has a state word and a reference count.
class IBlockArray {
 public:
  // Over [firstByte, firstByte + length) in units of unitSize, unitsPerBlock to a block (the last block takes
  // the rest); every word zeroed. False without memory, leaving the array empty.
  virtual bool Build(POOL_TYPE pool, ULONGLONG firstByte, ULONGLONG length, ULONG unitSize,
                     ULONG unitsPerBlock) = 0;
  virtual ULONG BlockCount() const = 0;
  virtual ULONGLONG BlockOffset(ULONG block) const = 0;
  virtual ULONG BlockLength(ULONG block) const = 0;
  // Limited to the last block.
  virtual ULONG BlockOfOffset(ULONGLONG offset) const = 0;
  virtual ULONG BlockOfLastByte(ULONGLONG offset, ULONG length) const = 0;
  // Atomic; both give the word before.
  virtual ULONG SetBits(ULONG block, ULONG bits) = 0;
  virtual ULONG ClearBits(ULONG block, ULONG bits) = 0;
  virtual ULONG State(ULONG block) const = 0;
  // Atomic; both give the count after.
  virtual LONG AddReference(ULONG block) = 0;
  virtual LONG DropReference(ULONG block) = 0;
  virtual LONG References(ULONG block) const = 0;

 protected:
  ~IBlockArray() = default;
};

class IMemCacheHost {
 public:
  // An empty array, or nullptr without memory.
  virtual IBlockArray* CreateBlockArray() = 0;
  virtual void DeleteBlockArray(IBlockArray* blocks) = 0;
  // Asks the cache manager to go on filling the memory cache on its next tick.
  virtual void SetPrefetchWanted() = 0;
  // nullptr when the driver has no detector.
  virtual UnMemChecker* UnmanagedMemory() = 0;

 protected:
  ~IMemCacheHost() = default;
};

// Set at start-up before any memory cache is made.
void SetMemCacheHost(IMemCacheHost* host);
IMemCacheHost& MemCacheHost();
