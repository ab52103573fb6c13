// The scramble table and ScrambleBuffer: twice is the identity at every position and length, positions wrap
// at 512, a zero seed counts as 1, the table's bytes stay what stored files were written with, and without a
// table nothing is touched.
#include <gtest/gtest.h>

#include <vector>

#include "driver/cache_buffer.h"
#include "driver/scramble_table.h"
#include "driver/tests/driver_fixture.h"

namespace {

using zv::test::DriverFixture;

class Scramble : public DriverFixture {
 protected:
  void TearDown() override {
    // The table is shared state that outlives a test, so one left behind would leak into tests
    // that expect none.
    ResetScrambleTable();
    DriverFixture::TearDown();
  }
  // The pad itself: 512 zero bytes scrambled at position 0.
  static std::vector<BYTE> Pad() {
    std::vector<BYTE> pad(SCRAMBLE_TABLE_SIZE, 0);
    ScrambleBytes(pad.data(), SCRAMBLE_TABLE_SIZE, 0);
    return pad;
  }
};

TEST_F(Scramble, TwiceIsTheIdentityAtEveryPositionAndLength) {
  BuildScrambleTable(1234567, 890);
  struct Case {
    ULONGLONG position;
    ULONG length;
  };
  // The cases cover an empty range, ranges that cross the wrap (510 for 4), several turns from an
  // odd start (509 for 1537 ends at 2046), and a range that crosses 4 GB, where a position cut to
  // 32 bits would show.
  const Case cases[] = {{0, 0},   {0, 1},    {0, 512},   {1, 511},   {510, 4},          {511, 1},
                        {511, 2}, {300, 1024}, {509, 1537}, {4096 + 300, 700}, {0xFFFFF000ull, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " length " << c.length);
    CCacheBuffer buffer;
    buffer.Initialize();
    // A file end at the largest value keeps the whole length useful, so nothing is clipped.
    buffer.SetDeviceRange(c.position, c.length, ~0ull);
    // An empty range gets no memory, so DeviceBytes() is not used for it, yet ScrambleBuffer must
    // still succeed.
    ASSERT_TRUE(c.length == 0 || buffer.AllocateOwnBuffer());
    std::vector<BYTE> original(c.length);
    for (ULONG i = 0; i < c.length; ++i) original[i] = static_cast<BYTE>(i * 13 + 5);
    if (c.length > 0) std::copy(original.begin(), original.end(), buffer.DeviceBytes());
    ASSERT_TRUE(ScrambleBuffer(&buffer, c.length));
    // Short ranges are left out because a table byte may be 0 and leave its data byte unchanged.
    if (c.length >= 16) {
      EXPECT_FALSE(std::equal(original.begin(), original.end(), buffer.DeviceBytes()));
    }
    ASSERT_TRUE(ScrambleBuffer(&buffer, c.length));
    if (c.length > 0) {
      EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer.DeviceBytes()));
    }
    buffer.Release();
  }
}

TEST_F(Scramble, PositionsWrapAt512) {
  BuildScrambleTable(5, 6);
  std::vector<BYTE> pad = Pad();
  std::vector<BYTE> at510(4, 0);
  ScrambleBytes(at510.data(), 4, 510);
  // Positions 510 and 511 use the last two table bytes; 512 and 513 wrap to 0 and 1.
  EXPECT_EQ(at510, (std::vector<BYTE>{pad[510], pad[511], pad[0], pad[1]}));
  std::vector<BYTE> far(2, 0);
  // 512,007 modulo 512 is 7.
  ScrambleBytes(far.data(), 2, 512 * 1000 + 7);
  EXPECT_EQ(far, (std::vector<BYTE>{pad[7], pad[8]}));
}

TEST_F(Scramble, TheTableDependsOnlyOnTheSeedsAndAZeroSeedCountsAsOne) {
  BuildScrambleTable(0, 7);
  std::vector<BYTE> zero = Pad();
  BuildScrambleTable(1, 7);
  EXPECT_EQ(Pad(), zero);
  BuildScrambleTable(1, 8);
  EXPECT_NE(Pad(), zero);
  // Going back to the first seeds must give the first table again, so nothing of the build in
  // between may remain.
  BuildScrambleTable(1, 7);
  EXPECT_EQ(Pad(), zero);
}

TEST_F(Scramble, TheTableIsTheOneStoredFilesWereWrittenWith) {
  // Changing the generator or its multipliers makes every scrambled cache file unreadable.
  BuildScrambleTable(1, 1);
  std::vector<BYTE> pad = Pad();
  EXPECT_EQ(std::vector<BYTE>(pad.begin(), pad.begin() + 8),
            (std::vector<BYTE>{0x50, 0x46, 0x69, 0x90, 0x00, 0xD9, 0x11, 0x4B}));
}

TEST_F(Scramble, WithoutATableNothingIsTouchedAndTheCallSaysSo) {
  ResetScrambleTable();
  EXPECT_FALSE(HasScrambleTable());
  std::vector<BYTE> data(64, 0x5A);
  EXPECT_FALSE(ScrambleBytes(data.data(), 64, 0));
  EXPECT_EQ(data, std::vector<BYTE>(64, 0x5A));
}

TEST_F(Scramble, OnlyTheUsefulPartBeforeTheFileEndIsScrambled) {
  BuildScrambleTable(3, 4);
  CCacheBuffer buffer;
  buffer.Initialize();
  buffer.SetDeviceRange(1000, 512, 1100);  // 100 useful bytes
  ASSERT_TRUE(buffer.AllocateOwnBuffer());
  // On zero bytes a scrambled position shows the table's byte and an untouched one stays 0.
  std::fill(buffer.DeviceBytes(), buffer.DeviceBytes() + 512, 0);
  ASSERT_TRUE(ScrambleBuffer(&buffer, 512));
  std::vector<BYTE> pad = Pad();
  // Position 1000 falls on table byte 488, so i = 0 to 23 use bytes 488 to 511 and i = 24 wraps to
  // byte 0.
  for (ULONG i = 0; i < 100; ++i) ASSERT_EQ(buffer.DeviceBytes()[i], pad[(1000 + i) % 512]) << i;
  for (ULONG i = 100; i < 512; ++i) ASSERT_EQ(buffer.DeviceBytes()[i], 0) << i;
  buffer.Release();
}

}  // namespace
