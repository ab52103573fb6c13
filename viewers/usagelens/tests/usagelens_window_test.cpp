// The statistics viewer's window over tables: the applications with their shares filled by the worker
// through the window's thread, the priority menu, an application's files, and the message when the
// statistics cannot be opened.
#include "platform/win32/builtin_resources.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/temp_dir.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/qt/frame_window.h"
#include "viewers/usagelens/tests/statistics_tables.h"
#include "viewers/usagelens/usagelens_view.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace zv::usagelens {
namespace {

// Runs the same view in a real Qt window. Shares arrive through the window's own poster, so a test
// has to let the event loop run before it can see them.
class UsagelensWindowTest : public ::testing::Test {
 protected:
  UsagelensWindowTest() {
    // The shares follow from the two tables and the cached names: EDITOR has 3,000,000 of
    // 4,000,000 cached, which is 75%; BUILD has its one file cached, 100%; the unknown entry has
    // no files, and its total of 0 is taken as 1, giving 0%.
    statistics.tables.applications = {{u"C:\\PROGRAM FILES\\EDITOR\\EDITOR.EXE", 10},
                                      {u"C:\\TOOLS\\BUILD.EXE", 1000},
                                      {u"unknown\\unknown", 1}};
    statistics.tables.filesOf = {
        {u"C:\\PROGRAM FILES\\EDITOR\\EDITOR.EXE",
         {{u"C:\\PROGRAM FILES\\EDITOR\\EDITOR.DLL", 3'000'000}, {u"C:\\DOCS\\NOTES.TXT", 1'000'000}}},
        {u"C:\\TOOLS\\BUILD.EXE", {{u"C:\\SRC\\MAIN.CPP", 52'000}}}};
  }

  // The window must exist first, since the view takes its frame and poster from it. The caller
  // hands the view back to the same window through Create, which is when the list is filled.
  std::unique_ptr<CUsagelensView> MakeView(viewers::FrameWindow& window, std::vector<std::u16string> arguments) {
    return std::make_unique<CUsagelensView>(UsagelensPorts{window.Frame(), statistics, cached, window.Poster(),
                                                           std::move(arguments), dir / "application.ini",
                                                           "/opt/Usagelens"});
  }

  // Indexes into the model are row first, then column: 0 name, 1 priority or weight, 2 cached, 3
  // path.
  static QAbstractItemModel& Model(viewers::FrameWindow& window) { return *window.ListWidget().model(); }

  zvtest::ProgramStandIn program{BuiltInResourceText(), "Usagelens"};
  zvtest::TempDir dir;
  zvtest::TableStatisticsOpener statistics;
  CachedFiles cached{[] { return CachedNames{u"C:\\PROGRAM FILES\\EDITOR\\EDITOR.DLL", u"C:\\SRC\\MAIN.CPP"}; }};
};

TEST_F(UsagelensWindowTest, ApplicationsGetTheirSharesAndThePriorityMenu) {
  viewers::FrameWindow window(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL), viewers::ID_EDIT_SELECT_ALL);
  window.Create(MakeView(window, {}));
  window.resize(900, 260);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), "Zenvaro Statistics Viewer - [Application/Processes list]");
  QAbstractItemModel& model = Model(window);
  ASSERT_EQ(model.rowCount(), 3);
  // The worker goes through the rows from the top, so the last row's share is the one to wait for
  // and the two checks below need no wait of their own. The macro keeps the event loop running
  // meanwhile, which the posts need.
  QTRY_COMPARE_WITH_TIMEOUT(model.index(2, 2).data().toString(), QString("0%"), 10000);
  EXPECT_EQ(model.index(0, 2).data().toString(), "75%");
  EXPECT_EQ(model.index(1, 2).data().toString(), "100%");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Priority");
  zvtest::SaveScreenshot(window, "usagelens", "main", "applications");

  QTreeView& list = window.ListWidget();
  // The click selects the row. The priority commands act on the selected rows, not on the point
  // where the menu was opened.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualRect(model.index(0, 0)).center());
  // Emitted directly, as a real right click would have the list do, at the centre of the first
  // row.
  emit list.customContextMenuRequested(list.visualRect(model.index(0, 0)).center());
  auto* menu = window.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[2]->text(), "&Low priority");
  zvtest::SaveScreenshot(*menu, "usagelens", "priority-menu", "open");
  // Low is written as 1, where the row showed 10 from the table. The file did not exist before, so
  // this also covers the first priority ever set.
  menu->actions()[2]->trigger();
  EXPECT_EQ(model.index(0, 1).data().toString(), "1");
}

TEST_F(UsagelensWindowTest, AnApplicationsFilesSayWhichAreCached) {
  viewers::FrameWindow window(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL), viewers::ID_EDIT_SELECT_ALL);
  window.Create(MakeView(window, {u"/applicationC:\\PROGRAM FILES\\EDITOR\\EDITOR.EXE"}));
  window.resize(900, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(),
            "Zenvaro Statistics Viewer - [Files for application C:\\PROGRAM FILES\\EDITOR\\EDITOR.EXE]");
  QAbstractItemModel& model = Model(window);
  ASSERT_EQ(model.rowCount(), 2);
  // No waiting here: in a file list the cached column is answered while the rows are inserted,
  // with no worker involved.
  EXPECT_EQ(model.index(0, 0).data().toString(), "EDITOR.DLL");
  EXPECT_EQ(model.index(0, 2).data().toString(), "Yes");
  EXPECT_EQ(model.index(1, 2).data().toString(), "No");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Weight");
  zvtest::SaveScreenshot(window, "usagelens", "main", "application-files");
}

TEST_F(UsagelensWindowTest, StatisticsThatCannotBeOpenedAreSaidSo) {
  statistics.openable = false;
  viewers::FrameWindow window(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL), viewers::ID_EDIT_SELECT_ALL);
  // Only built here. The database is opened when the window creates the view, so the window can be
  // shown before the message appears.
  auto view = MakeView(window, {});
  window.resize(600, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QString text;
  // Must be in place before Create: the message box is modal, and Create returns only after it has
  // been answered.
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    // Copied out, because the check of the text comes after the box has closed.
    text = box->text();
    EXPECT_EQ(box->windowTitle(), "Zenvaro Statistics Viewer");
    zvtest::SaveScreenshot(modal, "usagelens", "message", "cannot-open");
    box->accept();
  });
  window.Create(std::move(view));
  EXPECT_EQ(text, "Can not open statistics");
  // The view gives up before any fill, and the columns are inserted by the fills.
  EXPECT_EQ(Model(window).columnCount(), 0);
}

}  // namespace
}  // namespace zv::usagelens
