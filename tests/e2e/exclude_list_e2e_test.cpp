// The exclude list as the control panel saves it, read by the service beside the daemon: an excluded file and
// the files of an excluded folder are never copied into the cache, the others are.
#include <string>

#include "controlpanel/exclude_list_file.h"
#include "tests/e2e/service_world.h"

namespace zvtest {
namespace {

TEST_F(ServiceBesideZenvar, ExcludeEntriesSavedByTheControlPanelKeepTheirFilesOutOfTheBuild) {
  zv::DataFolderExcludeList excludeList;
  ASSERT_TRUE(excludeList.Rewrite(u"readme.txt\nS:\\apps\\*\n"));
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored()) << "the journal did not reach the statistics database";
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));

  for (const auto& [name, bytes] : sourceFiles) {
    const ULONGLONG before = Stat().CacheReads;
    EXPECT_TRUE(ReadAll(sourceView + "/" + name, true) == bytes) << name;
    const bool excluded = name == "readme.txt" || name.rfind("apps/", 0) == 0;
    if (excluded) {
      EXPECT_EQ(ULONGLONG{Stat().CacheReads}, before) << name << " was copied into the cache";
    } else {
      EXPECT_GT(ULONGLONG{Stat().CacheReads}, before) << name << " was not copied into the cache";
    }
  }
}

}  // namespace
}  // namespace zvtest
