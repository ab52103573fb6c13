#include "common/handle_holder.h"

#include <gtest/gtest.h>

#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "testsupport/temp_dir.h"

namespace {

HANDLE OpenNew(const std::string& path) {
  return CreateFileW(zv::Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

TEST(HandleHolder, OwnsWhatItHoldsAndOnlyClosesValidHandles) {
  zvtest::TempDir dir("holder");
  HANDLE first = OpenNew(dir / "a");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  {
    zv::HandleHolder holder;
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.Set(first), first);
    EXPECT_TRUE(holder.IsValid());

    holder.Attach(INVALID_HANDLE_VALUE);  // closes the first
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.Get(), INVALID_HANDLE_VALUE);
    holder.Close();
    EXPECT_EQ(holder.Get(), nullptr);

    first = holder.Set(OpenNew(dir / "b"));
    ASSERT_TRUE(holder);
  }
  EXPECT_FALSE(CloseHandle(first)) << "destruction closed it";
}

}  // namespace
