// CBlockArray: a byte range of a file cut into blocks of whole units (sectors), each with a state word and a
// reference count that change atomically. The remainder of the units goes to the last block, which may be up
// to twice as long as the others.
#pragma once

#include "platform/nt/kernel_types.h"

class CBlockArray {
 public:
  CBlockArray() = default;
  ~CBlockArray() { Free(); }
  CBlockArray(const CBlockArray&) = delete;
  CBlockArray& operator=(const CBlockArray&) = delete;

  // An empty range gives an empty array and succeeds; false without memory (the array then stays empty).
  bool Build(bool paged, ULONGLONG firstByte, ULONGLONG length, ULONG unitSize, ULONG unitsPerBlock);
  void Free();

  ULONG Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  ULONGLONG BlockOffset(ULONG block) const;
  ULONG BlockLength(ULONG block) const;
  // The block holding the byte at `offset`; limited to the last block unless `raw`.
  ULONG BlockOf(ULONGLONG offset, bool raw = false) const;
  // The block holding the last byte of (offset, length); the block of `offset` when length is 0.
  ULONG LastBlockOf(ULONGLONG offset, ULONG length) const;

  // Both return the state word as it was.
  ULONG SetBits(ULONG block, ULONG bits);
  ULONG ClearBits(ULONG block, ULONG bits);
  ULONG State(ULONG block) const;
  LONG AddReference(ULONG block);
  LONG DropReference(ULONG block);
  LONG References(ULONG block) const;

 private:
  struct Block {
    LONG State;
    LONG References;
  };

  Block* m_blocks = nullptr;
  ULONG m_count = 0;
  ULONG m_unitsPerBlock = 0;
  ULONG m_lastBlockUnits = 0;
  ULONGLONG m_firstUnit = 0;
  ULONG m_unitSize = 0;
};
