#include "controlpanel/qt/about_dlg_window.h"
#include "controlpanel/qt/reboot_dlg_window.h"
#include "controlpanel/qt/update_check_window.h"

#include "common/settings_store.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "testsupport/local_http_server.h"
#include "testsupport/private_root.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/recording_opener.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

// Calls `step` every 20 ms from the event loop until it returns true.
void Every20ms(QObject& owner, std::function<bool()> step) {
  auto* timer = new QTimer(&owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start(20);
}

void ExpectControlsInside(QWidget& window) {
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->isVisible()) continue;
    EXPECT_TRUE(window.rect().contains(control->geometry())) << control->objectName().toStdString();
  }
}

// The program with its built-in English and the update server on 127.0.0.1.
class UpdateCheckWindow : public ::testing::Test {
 protected:
  UpdateCheckWindow() {
    zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"ServerURL", zv::Utf8ToUtf16(server.url()).c_str());
    main.resize(480, 320);
    main.show();
  }

  zvtest::PrivateRoot root;
  zvtest::ProgramStandIn program{zv::BuiltInResourceText()};
  zvtest::RecordingOpener opener;
  zvtest::LocalHttpServer server;
  QWidget main;
};

TEST_F(UpdateCheckWindow, ShowsItsProgressAndACancelEndsItWithoutAWord) {
  server.NeverAnswer();
  bool sawMessage = false;
  std::string shot;
  const int result = zv::CheckForUpdatesFromMenu(&main, {5s, 60s}, [&](zv::DownloadProgressWindow& window) {
    auto* bar = window.findChild<QProgressBar*>(QString::number(zv::IDC_UPDATE_PROGRESS));
    auto* cancel = window.findChild<QPushButton*>(QString::number(zv::IDC_UPDATE_CANCEL));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(window.windowTitle(), "Checking for updates...");
    EXPECT_TRUE(main.frameGeometry().contains(window.frameGeometry().center())) << "centred on the main window";
    Every20ms(window, [&, cancel] {
      sawMessage = sawMessage || QApplication::activeModalWidget();
      if (server.requests().empty()) return false;
      ExpectControlsInside(window);
      shot = zvtest::SaveScreenshot(window, "controlpanel", "update-check", "running");
      QTest::mouseClick(cancel, Qt::LeftButton);
      return true;
    });
  });
  EXPECT_EQ(result, zv::kUpdateCancelled);
  EXPECT_FALSE(shot.empty());
  EXPECT_FALSE(sawMessage);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UpdateCheckWindow, SaysSoWhenNoUpdateIsAvailable) {
  server.Reply("<document version=\"1\"><actions></actions></document>");
  std::string shot;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Zenvaro : Control Panel");
    EXPECT_EQ(box->text(), "No updates available. You have the latest version installed.");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    shot = zvtest::SaveScreenshot(modal, "controlpanel", "update-check", "none-available");
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(zv::CheckForUpdatesFromMenu(&main, {5s, 10s}), zv::kUpdateNothing);
  EXPECT_FALSE(shot.empty());
}

TEST(AboutDlgWindow, ShowsTheVersionAndCtrlEscSetsTheDetailedTrace) {
  QWidget main;
  main.resize(480, 320);
  main.show();
  int traceRequests = 0;
  zv::AboutDlgWindow window(
      &main, [](DWORD& ms, DWORD& ls) { ms = 0x00020003, ls = 0x0002007B; return true; }, [&] { ++traceRequests; });
  std::string shot;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    EXPECT_EQ(&modal, &window);
    EXPECT_EQ(window.windowTitle(), "About");
    auto* version = window.findChild<QLabel*>(QString::number(zv::IDC_ABOUT_VERSION));
    auto* title = window.findChild<QLabel*>(QString::number(zv::IDC_ABOUT_TITLE));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(version->text(), "2.3.2 (build 123)");
    EXPECT_GT(title->font().weight(), window.font().weight());
    EXPECT_GT(title->font().pointSizeF(), window.font().pointSizeF());
    EXPECT_TRUE(main.frameGeometry().contains(window.frameGeometry().center())) << "centred on its parent";
    ExpectControlsInside(window);
    shot = zvtest::SaveScreenshot(window, "controlpanel", "about", "version");
    QTest::keyClick(&window, Qt::Key_Escape, Qt::ControlModifier);
  });
  EXPECT_EQ(window.Run(), 2);
  EXPECT_EQ(traceRequests, 1);
  EXPECT_FALSE(shot.empty());
}

TEST(AboutDlgWindow, OkWithoutCtrlOnlyCloses) {
  int traceRequests = 0;
  zv::AboutDlgWindow window(nullptr, [](DWORD&, DWORD&) { return false; }, [&] { ++traceRequests; });
  zvtest::AnswerNextModal([&](QWidget&) {
    EXPECT_EQ(window.findChild<QLabel*>(QString::number(zv::IDC_ABOUT_VERSION))->text(), "");
    QTest::mouseClick(window.findChild<QPushButton*>("1"), Qt::LeftButton);
  });
  EXPECT_EQ(window.Run(), 1);
  EXPECT_EQ(traceRequests, 0);
}

TEST(RebootDlgWindow, ARefusedRestartKeepsThePromptOpenAndCancelIsTheDefault) {
  int asked = 0;
  zv::RebootDlgWindow window(nullptr, [&] { return ++asked == 2; });
  std::string shot;
  zvtest::AnswerNextModal([&](QWidget&) {
    auto* reboot = window.findChild<QPushButton*>("1");
    auto* cancel = window.findChild<QPushButton*>("2");
    ASSERT_NE(reboot, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_EQ(window.windowTitle(), "Zenvaro : Control Panel");
    ExpectControlsInside(window);
    shot = zvtest::SaveScreenshot(window, "controlpanel", "reboot", "prompt");
    QTest::mouseClick(reboot, Qt::LeftButton);
    EXPECT_TRUE(window.isVisible()) << "the system refused: the prompt stays";
    QTest::mouseClick(reboot, Qt::LeftButton);
  });
  EXPECT_EQ(window.Run(), 1);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(shot.empty());

  zv::RebootDlgWindow other(nullptr, [&] { return ++asked > 0; });
  zvtest::AnswerNextModal([&](QWidget&) { QTest::keyClick(&other, Qt::Key_Escape); });
  EXPECT_EQ(other.Run(), 0);
  EXPECT_EQ(asked, 2);
}

}  // namespace
