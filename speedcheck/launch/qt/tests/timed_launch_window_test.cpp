// Dialog 104 on a machine of the test's making: its status while the application is watched, "Abort", and
// the message of a start that failed.
#include "speedcheck/launch/qt/timed_launch_window.h"

#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/launch/tests/launch_fakes.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The fake clock moves only when something sleeps or waits on it, so the worker's pauses cost no
// real time. The machine keeps a reference to the clock, which is why the clock is declared first
// and destroyed last.
class TimedLaunchWindowTest : public ::testing::Test {
 protected:
  // The dialog takes its status and error texts from the program's resources, so these must be in
  // place before it runs; when they are not, the assertion skips the test body.
  void SetUp() override { ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText())); }

  zvtest::FakeClock clock;
  zvtest::FakeLaunchMachine machine{clock};
};

// Runs the event loop until `done` holds, for at most 10 s.
template <class Done>
bool ProcessEventsUntil(Done done) {
  // The worker's status reaches the label through a call posted to this thread, so the label
  // changes only while events are processed here.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST_F(TimedLaunchWindowTest, ShowsTheWatchAndAbortEndsTheApplicationAndTheDialog) {
  auto dialog = zv::measure::MakeTimedLaunchDialog(nullptr, machine, clock);
  dialog->SetApplicationPath(u"C:\\apps\\editor");
  dialog->SetTitle(u"Start with caching");
  // The worker holds in its watch until "Abort" is pressed (at most 10 s).
  machine.onCall = [&](const std::string& call) {
    // The hook runs on the worker's thread, inside the machine's call. Samples taken before the
    // start pass straight through; after it a sample holds the worker, so the watch cannot reach
    // its poll limit before the button is pressed.
    if (call != "CollectCounters" || machine.Count("StartApplication") == 0) return;
    for (int i = 0; i < 1000 && !dialog->Aborted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  QString status;
  // Set up before Run, which returns only when the dialog has ended.
  zvtest::AnswerNextModal([&](QWidget& window) {
    EXPECT_EQ(window.objectName(), "104");
    EXPECT_EQ(window.windowTitle(), "Speed check...");
    auto* label = window.findChild<QLabel*>("1017");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(ProcessEventsUntil([&] { return label->text().contains("Disk activity"); }));
    status = label->text();
    zvtest::SaveScreenshot(window, "ZenvaroMeasure", "timed-start", "watching");
    window.findChild<QPushButton*>("2")->click();
  });
  dialog->Run();
  EXPECT_TRUE(status.startsWith("Start with caching. Disk activity on ")) << status.toStdString();
  EXPECT_TRUE(dialog->Aborted());
  EXPECT_GE(machine.log->terminates, 1);
  EXPECT_TRUE(machine.log->released);
}

TEST_F(TimedLaunchWindowTest, AStartThatFailsShowsMessage132AndEndsWithNoTime) {
  machine.startable = false;
  auto dialog = zv::measure::MakeTimedLaunchDialog(nullptr, machine, clock);
  dialog->SetApplicationPath(u"C:\\apps\\missing");
  dialog->SetTitle(u"Warm-up");
  QString message;
  // The lambda hands itself to AnswerNextModal again, so it needs a named std::function that it
  // can capture by reference.
  std::function<void(QWidget&)> answer = [&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    if (!box) {
      zvtest::AnswerNextModal(answer);  // the dialog itself; the message comes up over it
      return;
    }
    message = box->text();
    zvtest::SaveScreenshot(modal, "ZenvaroMeasure", "timed-start", "cannot-start");
    box->accept();
  };
  zvtest::AnswerNextModal(answer);
  dialog->Run();
  EXPECT_EQ(message, "The process can not be started...");
  EXPECT_EQ(dialog->RunTime(), 0u);
  EXPECT_FALSE(dialog->Aborted());
}

}  // namespace
