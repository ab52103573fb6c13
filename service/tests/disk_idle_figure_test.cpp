// The idle figure of the fixed volumes from the driver's busy time.
#include "service/disk_idle_figure.h"

#include "common/driver_link.h"
#include "common/my_exception.h"
#include "common/tests/driver_peer.h"

#include <gtest/gtest.h>

namespace {

constexpr LONGLONG kSecond = 10000000;  // 100-ns units

zv::DioStat Stat(LONGLONG now, LONGLONG busyTime) {
  zv::DioStat stat{};
  stat.Now = now;
  stat.BusyTime = busyTime;
  return stat;
}

TEST(DiskIdleFigure, FromTheBusyShareOfEachInterval) {
  // The interval is Now - previous Now + 1; these Nows make it whole seconds.
  const struct {
    const char* what;
    LONGLONG now;
    LONGLONG busyTime;
    int figure;
  } steps[] = {
      {"first look: since the driver's start, never busy", 600 * kSecond - 1, 0, 100},
      {"no unbuffered I/O in the interval", 610 * kSecond - 2, 0, 100},
      {"busy 5 percent", 620 * kSecond - 3, kSecond / 2, 50},
      {"busy 10 percent", 630 * kSecond - 4, kSecond * 3 / 2, 0},
      {"busy a quarter", 634 * kSecond - 5, kSecond * 5 / 2, -150},
      {"busy all the time", 635 * kSecond - 6, kSecond * 7 / 2, -900},
      {"no time passed", 635 * kSecond - 6, kSecond * 7 / 2, 100},
      {"truncated toward zero", 645 * kSecond - 6, kSecond * 7 / 2 + kSecond / 2, 51},
  };
  zv::DiskIdleFigure figure;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(figure.Next(Stat(s.now, s.busyTime)), s.figure);
  }
}

class DiskIdleFigureFromDriver : public ::testing::Test {
 protected:
  DiskIdleFigureFromDriver() { zv::ResetDriverLinkForTests(); }
  ~DiskIdleFigureFromDriver() override { zv::ResetDriverLinkForTests(); }
  zvtest::DriverPeer m_driver;
};

TEST_F(DiskIdleFigureFromDriver, TheServiceAsksTheDriverAndAFailedRequestThrows) {
  EXPECT_THROW(zv::GetDiskIdleFigure(), zv::CMyException) << "no driver";

  m_driver.Start();
  m_driver.handlers.uptime = 100 * kSecond;
  m_driver.handlers.statImage.BusyTime = 0;
  EXPECT_EQ(zv::GetDiskIdleFigure(), 100);
  // A busy period that started 0.5 s ago and still runs counts up to now.
  m_driver.handlers.uptime = 110 * kSecond - 1;
  m_driver.handlers.statImage.Now = m_driver.handlers.uptime - kSecond / 2;
  EXPECT_EQ(zv::GetDiskIdleFigure(), 50);
}

}  // namespace
