/*
 * Splits a byte range into runs of whole units and keeps a state word and a reference count for
 * each. Build fixes the geometry, from which the offset, length and lookup methods compute their
 * results; no position is stored per block. Only the two words of a block change atomically, so
 * Build and Free must not overlap with other use of the array.
 */
#include "driver/block_array.h"

#include <cstring>

#include "driver/driver_pool.h"
#include "platform/nt/interlocked.h"

bool CBlockArray::Build(bool paged, ULONGLONG firstByte, ULONGLONG length, ULONG unitSize, ULONG unitsPerBlock) {
  Free();
  if (unitSize == 0 || unitsPerBlock == 0) return false;
  // The range is widened to whole units: with 512-byte units, bytes 1000 up to 6000 cover units 1
  // to 11, so end is 12.
  const ULONGLONG first = firstByte / unitSize;
  const ULONGLONG endByte = firstByte + length;
  const ULONGLONG end = endByte / unitSize + (endByte % unitSize != 0 ? 1 : 0);
  if (first == end) return true;
  const ULONGLONG units = end - first;
  ULONGLONG count = units / unitsPerBlock;
  if (count == 0) count = 1;
  if (count > 0xFFFFFFFFull / sizeof(Block)) return false;
  // 11 units at 4 per block give 2 blocks, the last with 11 % 4 + 4 = 7 units. With several blocks
  // the last is never the shortest, so the length check below covers them all.
  const ULONGLONG lastUnits = units > unitsPerBlock ? units % unitsPerBlock + unitsPerBlock : units;
  if (lastUnits * unitSize > 0xFFFFFFFFull) return false;  // block lengths are 32-bit
  auto* blocks = static_cast<Block*>(ZvAllocatePool(static_cast<SIZE_T>(count * sizeof(Block)), paged));
  if (blocks == nullptr) return false;
  std::memset(blocks, 0, static_cast<size_t>(count * sizeof(Block)));
  m_blocks = blocks;
  m_count = static_cast<ULONG>(count);
  m_unitsPerBlock = unitsPerBlock;
  m_lastBlockUnits = static_cast<ULONG>(lastUnits);
  m_firstUnit = first;
  m_unitSize = unitSize;
  return true;
}

void CBlockArray::Free() {
  ZvFreePool(m_blocks);
  m_blocks = nullptr;
  m_count = 0;
  m_unitsPerBlock = m_lastBlockUnits = m_unitSize = 0;
  m_firstUnit = 0;
}

ULONGLONG CBlockArray::BlockOffset(ULONG block) const {
  return (ULONGLONG(block) * m_unitsPerBlock + m_firstUnit) * m_unitSize;
}

ULONG CBlockArray::BlockLength(ULONG block) const {
  return (block + 1 == m_count ? m_lastBlockUnits : m_unitsPerBlock) * m_unitSize;
}

ULONG CBlockArray::BlockOf(ULONGLONG offset, bool raw) const {
  if (m_count == 0) return 0;
  const ULONGLONG unit = offset / m_unitSize;
  const ULONGLONG block = unit < m_firstUnit ? 0 : (unit - m_firstUnit) / m_unitsPerBlock;
  if (raw) return block > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(block);
  // The limit also serves bytes inside a long last block: in the 11-unit example, unit 9 divides
  // to block 2 but lies in block 1.
  return block >= m_count ? m_count - 1 : static_cast<ULONG>(block);
}

ULONG CBlockArray::LastBlockOf(ULONGLONG offset, ULONG length) const {
  return BlockOf(length == 0 ? offset : offset + length - 1);
}

// The index is not checked here or in the methods below: it must be under Count(), and BlockOf
// answers 0 even for an empty array.
ULONG CBlockArray::SetBits(ULONG block, ULONG bits) {
  return static_cast<ULONG>(InterlockedOr(&m_blocks[block].State, static_cast<LONG>(bits)));
}

ULONG CBlockArray::ClearBits(ULONG block, ULONG bits) {
  return static_cast<ULONG>(InterlockedAnd(&m_blocks[block].State, ~static_cast<LONG>(bits)));
}

ULONG CBlockArray::State(ULONG block) const { return static_cast<ULONG>(ReadNoFence(&m_blocks[block].State)); }

LONG CBlockArray::AddReference(ULONG block) { return InterlockedIncrement(&m_blocks[block].References); }

// Returns the count after the drop, so 0 tells the caller it gave up the last reference.
LONG CBlockArray::DropReference(ULONG block) { return InterlockedDecrement(&m_blocks[block].References); }

LONG CBlockArray::References(ULONG block) const { return ReadNoFence(&m_blocks[block].References); }
