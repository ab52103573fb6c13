#include "service/stat_flat_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMany = 20000;  // enough for the index to grow many times over

std::uint64_t NumberKey(int i) {
  // Both halves vary, negative halves included, as file and application ids do.
  return std::uint64_t{static_cast<std::uint32_t>(i / 7)} << 32 | static_cast<std::uint32_t>(i % 7 - 3);
}

}  // namespace

TEST(StatFlatRows, EveryRowIsFoundAfterGrowthAndAPointerTakenEarlyStaysOnItsRow) {
  zv::FlatRowsByNumber<int> numbers;
  zv::FlatRowsByText<int> texts;
  std::vector<int*> early;
  std::vector<int*> earlyText;
  for (int i = 0; i < kMany; ++i) {
    int* row = numbers.Add(NumberKey(i), i);
    int* textRow = texts.Add(i % 3 - 1, "name" + std::to_string(i / 3), i);
    if (i < 10) {
      early.push_back(row);
      earlyText.push_back(textRow);
    }
  }
  // A batch holds pointers to rows it changed while it adds new rows; the rows must not move under it.
  for (int i = 0; i < 10; ++i) {
    *early[static_cast<std::size_t>(i)] += 1000000;
    *earlyText[static_cast<std::size_t>(i)] += 1000000;
  }
  for (int i = 0; i < kMany; ++i) {
    SCOPED_TRACE(i);
    const int expected = i < 10 ? i + 1000000 : i;
    const int* row = numbers.Find(NumberKey(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row, expected);
    const int* textRow = texts.Find(i % 3 - 1, "name" + std::to_string(i / 3));
    ASSERT_NE(textRow, nullptr);
    EXPECT_EQ(*textRow, expected);
  }
  EXPECT_EQ(numbers.Find(NumberKey(kMany)), nullptr);
  EXPECT_EQ(texts.Find(2, "name0"), nullptr);
}

TEST(StatFlatRows, TextKeysMatchWholeAndTheFirstRowOfAKeyStays) {
  zv::FlatRowsByText<int> rows;
  const struct {
    std::int32_t number;
    std::string_view text;
  } keys[] = {
      {0, ""}, {0, "A"}, {0, "AB"}, {1, "A"}, {-1, "A"}, {0, std::string_view("A\0B", 3)}, {0, "B"},
  };
  for (std::size_t i = 0; i < std::size(keys); ++i) rows.Add(keys[i].number, keys[i].text, static_cast<int>(i));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(i);
    const int* row = rows.Find(keys[i].number, keys[i].text);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row, static_cast<int>(i));
  }
  EXPECT_EQ(*rows.Add(0, "AB", 99), 2);  // a second row of a key, as a file may hold two, is not the one found
  EXPECT_EQ(*rows.Find(0, "AB"), 2);
  EXPECT_EQ(rows.Find(0, "ABC"), nullptr);

  rows.Clear();
  EXPECT_EQ(rows.Find(0, "A"), nullptr);
  EXPECT_EQ(*rows.Add(0, "A", 5), 5);
}
