// The main window's own input, without a driver: the close box and Esc minimise it where there is no tray,
// the tray's double click brings it back, F1 opens the help once per release, the language submenu is filled as it
// opens and "Exit" ends the loop with its code.
#include "controlpanel/qt/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "common/driver_link.h"
#include "controlpanel/main_dlg_ids.h"
#include "controlpanel/program_start.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "testsupport/private_root.h"
#include "ui/testsupport/recording_help_opener.h"

namespace {

using namespace zv;

struct MainsPower : StatusSystem {
  bool OnAcPower() override { return true; }
  DWORD TickCount() override { return 1000; }
  bool PowerSaveEnabled() override { return true; }
  void StartCacheService() override {}
};

struct NoDriver : MainDlgSystem {
  bool LinkToDriver() override { return false; }
  std::optional<ULONG> DriverVersion() override { return std::nullopt; }
  std::optional<ULONG> CacheFileMask() override { return std::nullopt; }
  std::optional<DWORD> LastInputTick() override { return std::nullopt; }
  bool InstanceSignalled() override { return false; }
};

struct Commandless : MainWindowCommands {
  void OnAddDevice() override {}
  void OnRemoveDevice() override {}
  void OnStopCaching() override {}
  void OnRestartCaching() override {}
  void OnBuildCacheNow(bool) override {}
  void OnShowCacheContent() override {}
  void OnCheckSpeed(bool) override {}
  DeviceMenuState OnDeviceContextMenu() override { return {}; }
  void OnToggleVolume() override {}
  void OnEjectDevice() override {}
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    ResetDriverLinkForTests();
    window = std::make_unique<MainWindow>(
        MainWindowSources{power, system, record, disks, help,
                          [](QWidget*, MainCommandLinks) { return std::make_unique<Commandless>(); }});
  }
  ~MainWindowTest() override {
    window.reset();
    ResetDriverLinkForTests();
  }

  zvtest::PrivateRoot root;
  MainsPower power;
  NoDriver system;
  CCacheBuilderStat record;
  zvtest::NoDisks disks;
  zvtest::RecordingHelpOpener help;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, GoesToTheTaskBarWithoutATrayAndComesBack) {
  // The offscreen platform has no notification area: a window hidden there could not be brought back.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  window->Start();
  window->ShowCentred();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->close();
  EXPECT_TRUE(window->isMinimized()) << "the close box minimises the window";
  EXPECT_FALSE(window->isHidden());
  EXPECT_FALSE(window->ExitCode());

  window->Tray().OnActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(window->isMinimized()) << "the tray's double click opens the window";
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_TRUE(window->isMinimized()) << "Esc minimises it too";
  EXPECT_FALSE(window->isHidden());
}

TEST_F(MainWindowTest, F1OpensTheHelpOncePerRelease) {
  window->Start();
  window->ShowCentred();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QWidget* list = window->findChild<QWidget*>(QString::number(IDC_DEVICE_LIST));
  ASSERT_NE(list, nullptr);
  // Released in a child: the event travels up through its parents.
  QTest::keyRelease(list, Qt::Key_F1);
  QTest::keyRelease(list, Qt::Key_F1);
  EXPECT_EQ(help.calls, (std::vector<zvtest::RecordingHelpOpener::Call>(2, {u"Zenvaro.chm", u""})));
}

TEST_F(MainWindowTest, TheLanguageMenuFillsAsItOpensAndExitEndsTheLoop) {
  QMenu* language = window->findChild<QMenu*>(QStringLiteral("language"));
  ASSERT_NE(language, nullptr);
  QTimer::singleShot(0, window.get(), [&] {
    language->popup(QPoint(0, 0));  // aboutToShow fills it
    ASSERT_EQ(language->actions().size(), 1) << "only the built-in English";
    EXPECT_TRUE(language->actions()[0]->isChecked());
    language->hide();
    window->MenuAction(ID_APP_EXIT)->trigger();
  });
  EXPECT_EQ(window->Run(true), kMainLoopExit);
}

}  // namespace
