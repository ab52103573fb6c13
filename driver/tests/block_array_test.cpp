// Blocks over a byte range: whole units, the remainder in the last block, and the block of a byte.
#include <gtest/gtest.h>

#include "driver/block_array.h"
#include "driver/tests/driver_fixture.h"

namespace {

using BlockArray = zv::test::DriverFixture;

TEST_F(BlockArray, RangesCutIntoBlocksWithTheRemainderLast) {
  struct Case {
    ULONGLONG first, length;
    ULONG blocks;
    ULONG lastLength;
  } cases[] = {
      {0, 8 * 512, 1, 8 * 512},           // exactly 8 sectors: one block
      {0, 20 * 512, 2, 12 * 512},         // 20 sectors: 8 and 12
      {100, 1, 1, 512},                   // a byte inside one sector
      {500, 24, 1, 2 * 512},              // across a sector border
      {4096, 0, 0, 0},                    // empty
      {1000, 3 * 8 * 512, 3, 9 * 512},    // starting mid-sector: 25 units
  };
  for (const Case& c : cases) {
    CBlockArray a;
    ASSERT_TRUE(a.Build(true, c.first, c.length, 512, 8));
    ASSERT_EQ(a.Count(), c.blocks) << c.first << "+" << c.length;
    if (c.blocks == 0) continue;
    EXPECT_EQ(a.BlockOffset(0), c.first / 512 * 512);
    EXPECT_EQ(a.BlockLength(c.blocks - 1), c.lastLength);
    EXPECT_EQ(a.BlockOf(c.first), 0u);
    EXPECT_EQ(a.LastBlockOf(c.first, static_cast<ULONG>(c.length)), c.blocks - 1);
    EXPECT_EQ(a.BlockOf(c.first + c.length + 100000), c.blocks - 1);  // limited to the last block
  }
}

TEST_F(BlockArray, StateBitsAndReferencesChangeAtomicallyAndReturnTheOldWord) {
  CBlockArray a;
  ASSERT_TRUE(a.Build(false, 0, 20 * 512, 512, 8));
  EXPECT_EQ(a.SetBits(1, 0x3), 0u);
  EXPECT_EQ(a.ClearBits(1, 0x1), 0x3u);
  EXPECT_EQ(a.State(1), 0x2u);
  EXPECT_EQ(a.State(0), 0u);
  EXPECT_EQ(a.AddReference(0), 1);
  EXPECT_EQ(a.DropReference(0), 0);
  EXPECT_EQ(a.BlockOf(20 * 512 * 3, true), 7u);  // raw: past the last block
}

}  // namespace
