/*
 * Checks the reported memory figures against the kernel's own sysinfo.
 */
#include "platform/win32/memory_status.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

#include "platform/win32/error_codes.h"

TEST(GlobalMemoryStatusEx, TheMachinesMemoryOnlyForARecordOfTheRightLength) {
  MEMORYSTATUSEX status{};
  // One byte short is enough to be refused, so dwLength must be set before each call.
  status.dwLength = sizeof status - 1;
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));

  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  // totalram counts units of mem_unit bytes; widening first keeps the product in 64 bits.
  EXPECT_EQ(status.ullTotalPhys, ULONGLONG{info.totalram} * info.mem_unit);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}
