// One pass of the read-speed check through the running daemon: the driver's volume list and the non-idle
// event are the machine's, the clock is the test's and moves on as the readers read.
#pragma once

#include "common/driver_requests.h"
#include "controlpanel/check_speed_dlg.h"
#include "controlpanel/check_speed_system.h"
#include "controlpanel/tests/check_speed_fakes.h"
#include "tests/e2e/zenvar_world.h"

#include <gtest/gtest.h>

namespace zvtest {

class DriverOnTestClock : public FakeSpeedSystem {
 public:
  std::optional<ULONG> LoadedCacheMask() override { return m_driver.LoadedCacheMask(); }
  bool MarkMachineBusy() override { return m_driver.MarkMachineBusy(); }
  void UnmarkMachineBusy() override { m_driver.UnmarkMachineBusy(); }

 private:
  zv::DriverCheckSpeedSystem m_driver;
};

struct SpeedPassOverDaemon {
  ULONGLONG bytes = 0;
  DWORD elapsedMs = 0;
  ULONGLONG servedFromCache = 0;
  bool cancelled = false;
};

// cancel: the user cancels the pass as soon as it started.
inline SpeedPassOverDaemon RunSpeedPassOverDaemon(ULONG requiredMask, std::vector<std::u16string>& files,
                                                  DWORD openFlags, bool cancel = false) {
  RecordingSpeedView view;
  InlinePoster poster;
  DriverOnTestClock system;
  CountingReadApi api;
  PaceByReads(system, api.reads);
  zv::DioStat before{}, after{};
  EXPECT_TRUE(ReadStat(before));
  zv::CCheckSpeedDlg dialog(requiredMask, files,
                            {view, poster, system, api, [](unsigned) { return std::u16string(u"Preparing..."); }});
  dialog.OpenFlags = openFlags;
  dialog.OnInitDialog();
  if (cancel) dialog.OnCancel();
  EXPECT_TRUE(view.WaitForEnd());
  EXPECT_TRUE(ReadStat(after));
  return {dialog.TotalBytes(), dialog.ElapsedMs(), after.CacheBytes - before.CacheBytes, dialog.Cancelled()};
}

}  // namespace zvtest
