// A block array and a memory-cache host for tests: blocks as the cache volume divides a file, prefetch requests
// counted, the unmanaged-memory detector the test gives.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "driver/mem_cache_links.h"

namespace zv::test {

// Keeps a state word and a reference count per block. Build has to succeed with a range that is
// not empty before blocks are addressed.
class FakeBlockArray final : public IBlockArray {
 public:
  // Widens the byte range to whole units and adds the remainder to the last block instead of
  // making a short one. With 5000 bytes from 0, units of 512 and 4 units a block there are 10
  // units, so 2 blocks: one of 4 units and a last one of 10 % 4 + 4 = 6. An empty range succeeds
  // with no blocks.
  bool Build(POOL_TYPE, ULONGLONG firstByte, ULONGLONG length, ULONG unitSize, ULONG unitsPerBlock) override {
    if (failBuild) return false;
    m_unit = unitSize;
    m_perBlock = unitsPerBlock;
    m_firstUnit = firstByte / unitSize;
    const ULONGLONG end = (firstByte + length + unitSize - 1) / unitSize;
    const ULONGLONG units = end - m_firstUnit;
    if (units == 0) return true;
    const ULONG count = std::max<ULONG>(1, static_cast<ULONG>(units / unitsPerBlock));
    m_lastUnits = units > unitsPerBlock ? static_cast<ULONG>(units % unitsPerBlock + unitsPerBlock)
                                        : static_cast<ULONG>(units);
    m_words = std::make_unique<Word[]>(count);
    m_count = count;
    return true;
  }
  ULONG BlockCount() const override { return m_count; }
  // Offsets count from the start of the file, beginning at the first byte rounded down to a unit.
  ULONGLONG BlockOffset(ULONG block) const override { return (ULONGLONG(block) * m_perBlock + m_firstUnit) * m_unit; }
  ULONG BlockLength(ULONG block) const override { return (block + 1 == m_count ? m_lastUnits : m_perBlock) * m_unit; }
  ULONG BlockOfOffset(ULONGLONG offset) const override {
    // The cap sends the merged tail to the last block: in the example under Build, offset 4500 is
    // unit 8, which divides to block 2 and becomes block 1. The offset must not lie before the
    // first unit.
    return std::min<ULONG>(static_cast<ULONG>((offset / m_unit - m_firstUnit) / m_perBlock), m_count - 1);
  }
  ULONG BlockOfLastByte(ULONGLONG offset, ULONG length) const override {
    // A length of 0 is taken as the offset itself, since subtracting 1 would step into the block
    // before.
    return BlockOfOffset(length == 0 ? offset : offset + length - 1);
  }
  // Returns the bits as they were before, so that of several callers one can see that it was
  // first. The reference calls return the new count instead.
  ULONG SetBits(ULONG block, ULONG bits) override { return m_words[block].state.fetch_or(bits); }
  ULONG ClearBits(ULONG block, ULONG bits) override { return m_words[block].state.fetch_and(~bits); }
  ULONG State(ULONG block) const override { return m_words[block].state.load(); }
  LONG AddReference(ULONG block) override { return ++m_words[block].references; }
  LONG DropReference(ULONG block) override { return --m_words[block].references; }
  LONG References(ULONG block) const override { return m_words[block].references.load(); }

  bool failBuild = false;

 private:
  struct Word {
    std::atomic<ULONG> state{0};
    std::atomic<LONG> references{0};
  };
  std::unique_ptr<Word[]> m_words;
  ULONG m_count = 0;
  ULONG m_unit = 1;
  ULONG m_perBlock = 1;
  ULONG m_lastUnits = 0;
  ULONGLONG m_firstUnit = 0;
};

class FakeMemCacheHost : public IMemCacheHost {
 public:
  IBlockArray* CreateBlockArray() override {
    if (failCreate) return nullptr;
    auto* blocks = new FakeBlockArray;
    // Gives the second kind of failure: the array exists, but its Build refuses. With failCreate
    // there is no array at all.
    blocks->failBuild = failBuild;
    ++live;
    return blocks;
  }
  void DeleteBlockArray(IBlockArray* blocks) override {
    // Arrays made minus arrays deleted; a test finds 0 here when none was left behind.
    --live;
    delete static_cast<FakeBlockArray*>(blocks);
  }
  void SetPrefetchWanted() override { ++prefetchWanted; }
  UnMemChecker* UnmanagedMemory() override { return checker; }

  bool failCreate = false;
  bool failBuild = false;
  int live = 0;
  int prefetchWanted = 0;
  UnMemChecker* checker = nullptr;
};

}  // namespace zv::test
