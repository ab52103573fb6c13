/*
 * Drives the real window from opening to exit against a fake driver, machine and timed start. The
 * scripted runs feed the fake driver's journal and counters, from which the window's check works
 * out the result. The test then reads that result from the message box and looks for the files in
 * a temporary folder.
 */
#include "speedcheck/measure/qt/measure_window.h"

#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/measure/tests/measure_fakes.h"
#include "testsupport/temp_dir.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using zvtest::JornalRecord;

// Finds a control by its numeric id, which is its Qt object name; null when there is none or it is
// of another type.
template <class T>
T* Control(QWidget& window, int id) {
  return window.findChild<T*>(QString::number(id));
}

// The window before and after a check of two passes: the result comes up in a message box, the files are
// written, and the window is ready for the next check.
TEST(MeasureWindow, RunsACheckFromStartSpeedCheckAndShowsTheResult) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zvtest::TempDir folder("measure-window");
  zvtest::FakeMeasureDriver driver;
  zvtest::FakeMeasureSystem system;
  // The path shown on opening comes from here, and the fake machine reports only this one file as
  // existing.
  system.lastPath = system.existingFile;
  // The first run is the warm-up and counts for nothing. Direct runs give 1500 + 1300 = 2800 ms,
  // cached runs 500 + 700 = 1200 ms, so the ratio is 2.33. The cache served 7000 of 8000 bytes,
  // 87.5%, shown as 87.
  std::deque<zvtest::ScriptedRun> script = {
      {900}, {1500}, {500, {JornalRecord(u"/opt/app/a.dll", 1000, 1)}, 3000, 1000}, {1300},
      {700, {JornalRecord(u"/opt/app/a.dll", 3000, 1)}, 4000, 0}};
  zv::measure::MeasureWindow window(
      driver, system,
      [&](QWidget*) { return std::make_unique<zvtest::FakeLaunch>(driver, script); },
      folder.path() + "/");
  window.Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  auto* path = Control<QLabel>(window, zv::measure::IDC_APPLICATION_PATH);
  auto* passes = Control<QLineEdit>(window, zv::measure::IDC_PASSES);
  auto* spin = Control<QScrollBar>(window, zv::measure::IDC_PASSES_SPIN);
  ASSERT_TRUE(path && passes && spin);
  EXPECT_EQ(path->text(), QString::fromStdU16String(system.existingFile));
  EXPECT_EQ(passes->text(), QStringLiteral("5"));
  EXPECT_EQ(spin->value(), 5);
  spin->setValue(3);
  EXPECT_EQ(passes->text(), QStringLiteral("3"));
  // Typed keys join the text already there, so the 3 has to go first.
  passes->clear();
  QTest::keyClicks(passes, QStringLiteral("2"));
  EXPECT_EQ(spin->value(), 2);
  EXPECT_FALSE(zvtest::SaveScreenshot(window, "ZenvaroMeasure", "speed-check", "before").empty());

  QString result;
  // Set up before the click, because the click returns only after the message box has been closed.
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    result = box->text();
    EXPECT_FALSE(zvtest::SaveScreenshot(modal, "ZenvaroMeasure", "speed-check", "result").empty());
    box->accept();
  });
  QTest::mouseClick(Control<QPushButton>(window, zv::measure::IDC_START), Qt::LeftButton);
  EXPECT_EQ(result, QStringLiteral("Total direct access time: 2.80 sec\nTotal cached access time: 1.20 sec\n"
                                   "Cache hits 87%\n\nRatio: 2.33"));
  // Every scripted run was used: the warm-up and two for each of the two passes.
  EXPECT_TRUE(script.empty());
  EXPECT_TRUE(std::ifstream(folder / "measures.txt").good());
  EXPECT_TRUE(std::ifstream(folder / "filesread.txt").good());
  EXPECT_EQ(system.usagelens.size(), 1u);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(zvtest::SaveScreenshot(window, "ZenvaroMeasure", "speed-check", "after").empty());

  QTest::mouseClick(Control<QPushButton>(window, zv::measure::IDC_EXIT), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
