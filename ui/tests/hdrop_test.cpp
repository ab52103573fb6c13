/*
 * Checks the block of bytes that carries a list of file paths, both built from paths and read
 * back, whole or damaged. The expected bytes are spelled out, so a mistake shared by BuildHDrop
 * and ReadHDrop cannot cancel out.
 */
#include "ui/hdrop.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::u16string>;

TEST(HDrop, BlockHoldsTheHeaderAndEveryPathInUtf16WithAClosingZero) {
  const std::vector<BYTE> empty = zv::ui::BuildHDrop({});
  std::vector<BYTE> expected(22, 0);
  expected[0] = 20;  // the paths follow the header
  expected[16] = 1;  // in UTF-16
  EXPECT_EQ(empty, expected);
  EXPECT_TRUE(zv::ui::ReadHDrop(empty).empty());

  const Paths paths{u"/home/ann/bin/edit", u"/opt/\u0444\u0430\u0439\u043B"};
  const std::vector<BYTE> block = zv::ui::BuildHDrop(paths);
  ASSERT_EQ(block.size(), 20u + (2 * 18 + 2) + (2 * 9 + 2) + 2);
  EXPECT_EQ(block[20], '/');
  EXPECT_EQ(block[21], 0);
  // The second path starts at 20 + 38 = 58, and its "/opt/" takes 10 bytes.
  EXPECT_EQ(block[20 + 38 + 10], 0x44);  // the first Cyrillic letter, low byte first
  EXPECT_EQ(block[20 + 38 + 11], 0x04);
  EXPECT_EQ(zv::ui::ReadHDrop(block), paths);
}

TEST(HDrop, ReadingABadBlockYieldsOnlyWholePaths) {
  const std::vector<BYTE> good = zv::ui::BuildHDrop({u"/a", u"/bc"});
  struct Case {
    const char* name;
    std::vector<BYTE> block;
    Paths paths;
  };
  std::vector<BYTE> narrow = good;
  narrow[16] = 0;
  std::vector<BYTE> offsetPastEnd = good;
  offsetPastEnd[0] = 200;
  // The good block is 20 + 6 + 8 + 2 = 36 bytes. Losing 4 takes the second path's own zero and so
  // the path; losing 2 takes just the closing zero.
  const Case cases[] = {
      {"shorter than its header", std::vector<BYTE>(good.begin(), good.begin() + 19), {}},
      {"not UTF-16", narrow, {}},
      {"paths beyond the block", offsetPastEnd, {}},
      {"cut in the last path", std::vector<BYTE>(good.begin(), good.end() - 4), {u"/a"}},
      {"cut in a character", std::vector<BYTE>(good.begin(), good.begin() + 27), {u"/a"}},
      {"without the closing zero", std::vector<BYTE>(good.begin(), good.end() - 2), {u"/a", u"/bc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zv::ui::ReadHDrop(c.block), c.paths);
  }
}

}  // namespace
