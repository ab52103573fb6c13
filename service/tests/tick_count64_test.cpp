/*
 * Feeds TickCount64Clock scripted 32-bit readings: one lower than its predecessor counts as a wrap
 * and adds 2^32, while an equal one adds nothing.
 */
#include "service/tick_count64.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TickCount64Test, CountsTheWrapsOfTheTickCount) {
  const std::vector<DWORD> ticks = {5, 0xFFFFFF00u, 0xFFFFFFFFu, 3, 3, 0x80000000u, 1};
  const std::vector<ULONGLONG> expected = {5, 0xFFFFFF00ull, 0xFFFFFFFFull, 0x100000003ull, 0x100000003ull,
                                           0x180000000ull, 0x200000001ull};
  std::size_t next = 0;
  // Each TickCount64 call must take exactly one reading, or later values shift.
  zv::TickCount64Clock clock([&] { return ticks[next++]; });
  for (ULONGLONG want : expected) EXPECT_EQ(clock.TickCount64(), want);
}
