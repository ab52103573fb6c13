// The read-speed check over the files the daemon's cache holds: a direct pass with caching stopped, then a
// cached pass once the cache is loaded again, each read unbuffered through the views.
#include "controlpanel/caching_switch.h"
#include "controlpanel/check_speed_dlg.h"
#include "controlpanel/check_speed_system.h"
#include "controlpanel/tests/check_speed_fakes.h"
#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "platform/base/utf.h"
#include "tests/e2e/zenvar_world.h"

#include <gtest/gtest.h>

namespace zvtest {
namespace {

// The driver's volume list and the non-idle event are the machine's; the clock is the test's, moved by reads.
class DriverOnTestClock : public FakeSpeedSystem {
 public:
  std::optional<ULONG> LoadedCacheMask() override { return m_driver.LoadedCacheMask(); }
  bool MarkMachineBusy() override { return m_driver.MarkMachineBusy(); }
  void UnmarkMachineBusy() override { m_driver.UnmarkMachineBusy(); }

 private:
  zv::DriverCheckSpeedSystem m_driver;
};

class CheckSpeedOverTheCache : public ZenvarWorld {
 protected:
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }

  struct Pass {
    ULONGLONG bytes = 0;
    DWORD elapsedMs = 0;
    ULONGLONG servedFromCache = 0;
  };

  Pass RunPass(ULONG requiredMask, std::vector<std::u16string>& files) {
    RecordingSpeedView view;
    InlinePoster poster;
    DriverOnTestClock system;
    CountingReadApi api;
    PaceByReads(system, api.reads);
    zv::DioStat before{}, after{};
    EXPECT_TRUE(ReadStat(before));
    zv::CCheckSpeedDlg dialog(requiredMask, files,
                              {view, poster, system, api, [](unsigned) { return std::u16string(u"Preparing..."); }});
    dialog.OpenFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS;
    dialog.OnInitDialog();
    EXPECT_TRUE(view.WaitForEnd());
    EXPECT_TRUE(ReadStat(after));
    return {dialog.TotalBytes(), dialog.ElapsedMs(), after.CacheBytes - before.CacheBytes};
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
  const Pass direct = RunPass(0, files);
  caching.Resume();
  const Pass viaCache = RunPass(cached, files);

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
