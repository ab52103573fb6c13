/*
 * Checks that the last error belongs to the calling thread and that errno values map to Win32
 * codes.
 */
#include "platform/win32/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen = 0;
  // The join ends the thread before seen is read; a new thread starts with ERROR_SUCCESS.
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapping) {
  const struct { int err; DWORD win; } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_FILE_EXISTS},    {EINVAL, ERROR_INVALID_PARAMETER}, {ENOSPC, ERROR_DISK_FULL},
      {EIO, ERROR_IO_DEVICE},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.err), c.win) << c.err;
}
