#include "controlpanel/qt/check_speed_window.h"

#include "controlpanel/tests/check_speed_fakes.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace {

constexpr DWORD kUnbuffered = 0x30000000;

// Calls `step` every 20 ms from the event loop until it returns true.
void Every20ms(QObject& owner, std::function<bool()> step) {
  auto* timer = new QTimer(&owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start(20);
}

std::vector<std::u16string> ThreeFiles(zvtest::FakeReadApi& api) {
  std::vector<std::u16string> files = {u"C:\\a.bin", u"C:\\b.bin", u"C:\\c.bin"};
  for (const auto& file : files) api.sizes[file] = 4 << 20;
  return files;
}

// The running text and the progress while the readers read; the pass's totals once the 20 s of its clock ran.
TEST(CheckSpeedWindow, ShowsTheRunningSpeedAndReturnsThePassTotals) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zvtest::FakeReadApi api;
  std::vector<std::u16string> files = ThreeFiles(api);
  zvtest::FakeSpeedSystem system;
  // Halfway through, the check waits until the window was looked at; the clock moves on only while reads come.
  std::atomic<bool> seen{false};
  zvtest::PaceByReads(system, api.readCount);
  system.onSleep = [paced = system.onSleep, &seen, passes = 0](DWORD ms) mutable {
    paced(ms);
    if (ms != zv::CCheckSpeedDlg::kPassMs || ++passes != 100) return;
    for (int i = 0; i < 10000 && !seen; ++i) ::usleep(1000);
  };
  QWidget main;
  main.resize(480, 320);
  zv::CheckSpeedWindow window(&main);
  Every20ms(window, [&] {
    auto* progress = window.findChild<QProgressBar*>(QString::number(zv::IDC_SPEED_PROGRESS));
    auto* text = window.findChild<QLabel*>(QString::number(zv::IDC_SPEED_TEXT));
    if (!progress || !text || progress->value() < 49 || !text->text().contains(QStringLiteral("MB/s"))) return false;
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Direct access speed... (")));
    EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "speed-check", "running").empty());
    seen = true;
    return true;
  });
  const zv::SpeedPassResult result =
      window.Run(0, files, kUnbuffered, u"Direct access speed...", system, api);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_GE(result.ElapsedMs, zv::CCheckSpeedDlg::kRunMs);
  EXPECT_EQ(result.TotalBytes, api.readCount.load() * ULONGLONG{zv::CCheckSpeedDlg::kReadBytes});
  EXPECT_FALSE(window.isVisible());
}

// Cancel while the caches never load: the wait ends and the pass comes back cancelled.
TEST(CheckSpeedWindow, CancelWhileWaitingForTheCachesEndsThePass) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zvtest::FakeReadApi api;
  std::vector<std::u16string> files = ThreeFiles(api);
  zvtest::FakeSpeedSystem system;
  system.masks = {0u};
  system.onSleep = [](DWORD) { ::usleep(1000); };  // the wait for the caches lets the window run
  QWidget main;
  main.resize(480, 320);
  zv::CheckSpeedWindow window(&main);
  Every20ms(window, [&] {
    if (system.queries.load() < 3) return false;
    EXPECT_EQ(window.findChild<QLabel*>(QString::number(zv::IDC_SPEED_TEXT))->text(), QStringLiteral("Initializing..."));
    EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "speed-check", "waiting-for-caches").empty());
    window.findChild<QPushButton*>(QStringLiteral("2"))->click();
    return true;
  });
  const zv::SpeedPassResult result = window.Run(0b1, files, kUnbuffered, u"Cache enabled access speed...", system, api);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_LE(result.ElapsedMs, zv::CCheckSpeedDlg::kPassMs);
}

}  // namespace
