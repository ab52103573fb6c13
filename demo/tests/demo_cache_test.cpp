// The demo's cache file on a root whose volume map lacks the drive: the reason names the map and the root.
#include "demo/demo_cache.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DemoCache, AMissingDriveNamesTheVolumeMapAndTheRootItRead) {
  zvtest::PrivateRoot root;
  root.AddVolume(u"\\Device\\HarddiskVolume1", u'S');
  std::string error;
  EXPECT_EQ(zv::MakeDemoCache(zv::DemoCache{u'D', u'S', 1 << 20}, &error), -1);
  EXPECT_EQ(error, "the volume map " + root.path() + "/etc/zenvaro/volumes.conf (the root " + root.path() +
                       " comes from ZENVARO_ROOT) names no drive D:");
}

}  // namespace
