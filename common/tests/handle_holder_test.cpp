/*
 * Checks which handles a HandleHolder closes and when, with real events as handles. A handle
 * counts as closed once a wait on it fails with ERROR_INVALID_HANDLE.
 */
#include "common/handle_holder.h"

#include "platform/win32/sync_api.h"

#include <gtest/gtest.h>

using zv::HandleHolder;

namespace {

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// A handle that its holder closed is gone from the handle table.
bool IsClosed(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE; }

}  // namespace

TEST(HandleHolder, ClosesWhenReplacedClosedOrDestroyed) {
  HANDLE first = NewEvent();
  HANDLE second = NewEvent();
  HANDLE third = NewEvent();
  {
    HandleHolder holder;
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.Set(first), first);
    EXPECT_TRUE(holder.IsValid());
    // Attach on a holder that already owns a handle must close the old one and leave the new one
    // open.
    holder.Attach(second);
    EXPECT_TRUE(IsClosed(first));
    EXPECT_FALSE(IsClosed(second));
    holder.Close();
    EXPECT_TRUE(IsClosed(second));
    EXPECT_EQ(holder.Get(), nullptr);
    holder.Set(third);
  }
  EXPECT_TRUE(IsClosed(third));
}

TEST(HandleHolder, InvalidHandlesAreKeptButNeverClosed) {
  for (HANDLE invalid : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    HandleHolder holder;
    EXPECT_EQ(holder.Set(invalid), invalid);
    EXPECT_FALSE(holder.IsValid());
    // Cleared first, so that a failed CloseHandle on the invalid handle would leave its error
    // behind and show below.
    SetLastError(ERROR_SUCCESS);
    holder.Close();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // CloseHandle was not called
    EXPECT_EQ(holder.Get(), nullptr);
  }
}
