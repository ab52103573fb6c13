/*
 * Checks how many pending disk checks are found in the BootExecute registry value. The helper
 * stores exact bytes, so malformed values can be tried too, and each case runs under a root of its
 * own, so that no value reaches the next case.
 */
#include "service/boot_execute.h"

#include "platform/win32/registry_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kKey[] = u"System\\CurrentControlSet\\Control\\Session Manager";

// Stores the value's bytes as they are: a multi-string's NULs are part of the text given.
void StoreBootExecute(DWORD type, const std::u16string& units) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The length covers the units of the string and nothing more, so a missing terminator is stored
  // as missing.
  ASSERT_EQ(RegSetValueExW(key, u"BootExecute", 0, type, reinterpret_cast<const BYTE*>(units.data()),
                           static_cast<DWORD>(units.size() * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(BootExecuteTest, CountsTheDiskChecksOfAWholeTerminatedMultiString) {
  using namespace std::string_literals;
  const std::u16string check = u"autocheck autochk /r \\??\\C:"s;
  // The table's strings carry the s suffix because a plain literal would end at its first NUL.
  const struct {
    const char* what;
    DWORD type;
    std::u16string units;
    int pending;
  } cases[] = {
      {"the usual value", REG_MULTI_SZ, u"autocheck autochk *\0\0"s, 0},
      {"one check", REG_MULTI_SZ, u"autocheck autochk *\0"s + check + u"\0\0"s, 1},
      {"two checks", REG_MULTI_SZ, check + u"\0"s + check + u"\0\0"s, 2},
      {"last string terminated once", REG_MULTI_SZ, check + u"\0"s, 1},
      {"not terminated", REG_MULTI_SZ, u"autocheck autochk *\0"s + check, 0},
      {"another type", REG_SZ, check + u"\0"s, 0},
      {"empty", REG_MULTI_SZ, u""s, 0},
      {"longer than read", REG_MULTI_SZ, check + u"\0"s + std::u16string(600, u'x') + u"\0\0"s, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zvtest::PrivateRoot root;
    StoreBootExecute(c.type, c.units);
    EXPECT_EQ(zv::PendingDiskChecks(), c.pending);
  }
  // Nothing is stored under this root: an absent value counts as no checks.
  zvtest::PrivateRoot missing;
  EXPECT_EQ(zv::PendingDiskChecks(), 0);
}

}  // namespace
