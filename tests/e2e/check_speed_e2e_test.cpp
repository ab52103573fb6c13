// The read-speed check over the files the daemon's cache holds: a direct pass with caching stopped, then a
// cached pass once the cache is loaded again, each read unbuffered through the views.
#include "controlpanel/caching_switch.h"
#include "common/driver_link.h"
#include "platform/base/utf.h"
#include "tests/e2e/speed_pass_over_daemon.h"

#include <gtest/gtest.h>

namespace zvtest {
namespace {

class CheckSpeedOverTheCache : public ZenvarWorld {
 protected:
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }

  static SpeedPassOverDaemon RunPass(ULONG requiredMask, std::vector<std::u16string>& files) {
    return RunSpeedPassOverDaemon(requiredMask, files, FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS);
  }

  static zv::DioVolumeList Volumes() {
    zv::VolumeListRequest request;
    EXPECT_TRUE(request.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX));
    return request.OutRecord;
  }
};

TEST_F(CheckSpeedOverTheCache, TheDirectPassReadsTheSourcesAndTheCachedPassTheCache) {
  std::vector<std::u16string> files;
  for (const auto& [name, bytes] : sourceFiles) files.push_back(u"S:\\" + zv::Utf8ToUtf16(name));
  const zv::DioVolumeList volumes = Volumes();
  const ULONG cached = volumes.CacheFileMask & ~volumes.DisabledMask;
  ASSERT_NE(cached, 0u);

  zv::DriverCachingSwitch caching;
  caching.Stop();
  const SpeedPassOverDaemon direct = RunPass(0, files);
  caching.Resume();
  const SpeedPassOverDaemon viaCache = RunPass(cached, files);

  EXPECT_GT(direct.bytes, 0u);
  EXPECT_GE(direct.elapsedMs, zv::CCheckSpeedDlg::kRunMs);
  EXPECT_EQ(direct.servedFromCache, 0u) << "caching was off";
  EXPECT_GT(viaCache.bytes, 0u);
  EXPECT_GE(viaCache.elapsedMs, zv::CCheckSpeedDlg::kRunMs);
  EXPECT_GT(viaCache.servedFromCache, 0u);
  EXPECT_EQ(Volumes().CacheLoadedMask & cached, cached) << "caching is on again";
  EXPECT_NE(zv::FormatReadSpeed(direct.bytes, direct.elapsedMs), u"n/a");
}

}  // namespace
}  // namespace zvtest
