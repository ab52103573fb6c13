#include "service/stat_flat_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr int kMany = 20000;  // enough for the index to grow many times over

std::uint64_t NumberKey(int i) {
  // Both halves vary, negative halves included, as file and application ids do.
  return std::uint64_t{static_cast<std::uint32_t>(i / 7)} << 32 | static_cast<std::uint32_t>(i % 7 - 3);
}

}  // namespace

TEST(StatFlatRows, EveryRowIsFoundWithItsValuesAfterTheTablesGrow) {
  zv::FlatRowsByNumber<int> numbers;
  zv::FlatRowsByText<int> texts;
  for (int i = 0; i < kMany; ++i) {
    // A row changed in place keeps its change when it moves.
    *numbers.Add(NumberKey(i), i) += 1000000;
    *texts.Add(i % 3 - 1, "name" + std::to_string(i / 3), i) += 1000000;
  }
  for (int i = 0; i < kMany; ++i) {
    SCOPED_TRACE(i);
    const int* row = numbers.Find(NumberKey(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row, i + 1000000);
    const int* textRow = texts.Find(i % 3 - 1, "name" + std::to_string(i / 3));
    ASSERT_NE(textRow, nullptr);
    EXPECT_EQ(*textRow, i + 1000000);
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
