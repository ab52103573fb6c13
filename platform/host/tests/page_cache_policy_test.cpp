// The kernel keeps a file's pages across opens only while its identity holds and was not taken while the
// file's times could still move within one step.
#include "platform/host/page_cache_policy.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

constexpr LONGLONG kSecond = 10'000'000;
constexpr LONGLONG kChanged = 1000 * kSecond;
const FileIdentity kFile{7, 100, kChanged, kChanged};

TEST(PageCachePolicy, KeepsPagesOnlyForAnUnchangedSettledFile) {
  struct Case {
    const char* what;
    FileIdentity second;
    LONGLONG firstOpenAt;
    bool keep;
  } cases[] = {
      {"unchanged and settled", kFile, kChanged + 3 * kSecond, true},
      {"taken within the settle time", kFile, kChanged + kSecond, false},
      {"size changed", {7, 101, kChanged, kChanged}, kChanged + 3 * kSecond, false},
      {"written", {7, 100, kChanged + 1, kChanged + 1}, kChanged + 3 * kSecond, false},
      {"status changed", {7, 100, kChanged, kChanged + 1}, kChanged + 3 * kSecond, false},
      {"another file", {8, 100, kChanged, kChanged}, kChanged + 3 * kSecond, false},
  };
  for (const Case& c : cases) {
    PageCachePolicy policy;
    EXPECT_FALSE(policy.KeepAtOpen(kFile, c.firstOpenAt)) << c.what << ": nothing cached at the first open";
    EXPECT_EQ(policy.KeepAtOpen(c.second, c.firstOpenAt + kSecond), c.keep) << c.what;
  }
}

TEST(PageCachePolicy, ForgetDropsThePagesAtTheNextOpenOnly) {
  PageCachePolicy policy;
  const LONGLONG later = kChanged + 5 * kSecond;
  policy.KeepAtOpen(kFile, later);
  policy.Forget();
  EXPECT_FALSE(policy.KeepAtOpen(kFile, later));
  EXPECT_TRUE(policy.KeepAtOpen(kFile, later));
}

}  // namespace
}  // namespace zv
