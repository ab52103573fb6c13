// Messages about paths below the root say which root they mean and where it came from.
#include "platform/base/zenvaro_root.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ZenvaroRoot, TheNoteSaysWhichRootAndWhy) {
  {
    zvtest::PrivateRoot root;
    EXPECT_EQ(zv::ZenvaroRootNote(), "the root " + root.path() + " comes from ZENVARO_ROOT");
    setenv("ZENVARO_ROOT", "", 1);
    EXPECT_EQ(zv::ZenvaroRootNote(), "the root is /, as ZENVARO_ROOT is not set");
    unsetenv("ZENVARO_ROOT");
    EXPECT_EQ(zv::ZenvaroRootNote(), "the root is /, as ZENVARO_ROOT is not set");
    EXPECT_EQ(zv::UnderZenvaroRoot("run/zenvaro/zenvar.sock"), "/run/zenvaro/zenvar.sock");
  }  // the private root puts back what the environment held
}

}  // namespace
