/*
 * Checks the bytes that stay, those that become upper-case hex, and that "/" survives only when
 * asked for.
 */
#include "platform/base/percent_encode.h"

#include <gtest/gtest.h>

TEST(PercentEncode, KeepsOnlyUnreservedAndTheCallersSet) {
  EXPECT_EQ(zv::PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(zv::PercentEncode("a b&c=d/e?f#g%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25");
  EXPECT_EQ(zv::PercentEncode("\xc3\xa9\n\""), "%C3%A9%0A%22");
  EXPECT_EQ(zv::PercentEncode("/dir/a b", "/"), "/dir/a%20b");
}
