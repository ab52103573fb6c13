#include "common/cache_file_format.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameHash, Cases) {
  const struct { std::u16string name; std::uint32_t hash; } cases[] = {
      {u"\\A", 0x0000415C},
      {u"ABCDA", 0x44434200},     // unit 4 folds back onto byte 0
      {u"\u0141", 0x00000041},    // only the low 8 bits of a unit count
      {u"AAAAAAAA", 1},           // a zero result becomes 1
      {u"", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zv::ComputeNameHash(c.name.data(), c.name.size()), c.hash);
  static_assert(zv::ComputeNameHash(u"\\A", 2) == 0x415C);
}
