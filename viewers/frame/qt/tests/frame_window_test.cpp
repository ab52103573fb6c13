/*
 * Drives a real frame window through Qt input and checks both ends: what the list widget shows and
 * what reaches the list view or the ListModel. The fixture sets up the program's resources,
 * creates the window and lets a small view fill three rows before each test. Mouse and key events
 * go through the widgets, while header clicks and context menu requests are emitted as signals.
 * Several tests also save a screenshot.
 */
#include "viewers/frame/qt/frame_window.h"

#include "testsupport/program_stand_in.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"
#include "viewers/frame/frame_ids.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace zv::viewers {
namespace {

// String 128 ends up as the window title, 100 as the about box's caption, and the version line
// takes the place of %s in string 101.
constexpr char kResources[] =
    "ZVRES 1\nversion 1.0.0.0\nstring 100 About\nstring 101 Version %s\nstring 102 OK\n"
    "string 128 Zenvaro Statistics Viewer\n";
constexpr UINT kMenuCommand = 32777;

// A list view that fills three rows and sorts by text, as the viewers do.
class SmallListView : public ListViewHandler {
 public:
  explicit SmallListView(ViewerFrame& frame) : m_frame(frame) {}
  void OnCreate() override {
    ListModel& list = m_frame.List();
    list.InsertColumn(u"Name", 200);
    list.InsertColumn(u"Weight", 100);
    list.InsertColumn(u"Pathname", 300);
    list.InsertRow({u"beta.exe", u"20", u"C:\\B\\beta.exe"});
    list.InsertRow({u"alpha.exe", u"1000", u"C:\\A\\alpha.exe"});
    list.InsertRow({u"gamma.exe", u"3", u"C:\\G\\gamma.exe"});
  }
  // The list itself remembers the sorted column and its direction, so a repeated click needs no
  // state here. The key function is asked with row numbers of the current order.
  void OnColumnClick(int column) override {
    m_frame.List().SortByColumn(column, [this, column](int row) { return TextSortKey(m_frame.List().Text(row, column)); });
  }
  void OnDoubleClick(int row) override { doubleClicked.push_back(row); }
  void OnKeyDown(int key) override { keys.push_back(key); }
  void OnContextMenu(ui::Point at) override {
    m_frame.TrackPopupMenu({{u"&High priority", kMenuCommand}}, at);
  }
  // Records whatever the frame passes on. A command that the frame handles itself, such as select
  // all, leaves this list empty.
  bool OnCommand(UINT command) override {
    commands.push_back(command);
    return true;
  }
  std::vector<int> doubleClicked;
  std::vector<int> keys;
  std::vector<UINT> commands;

 private:
  ViewerFrame& m_frame;
};

// Members are built in declaration order: the resources come before the window that shows them,
// and the window before the view that takes its frame. Filling waits until the constructor body,
// when all three exist.
class FrameWindowTest : public ::testing::Test {
 protected:
  FrameWindowTest() : window(SharedAccelerators(ID_EDIT_SELECT_ALL), ID_EDIT_SELECT_ALL), view(window.Frame()) {
    window.Create(view);
    window.resize(700, 240);
    window.show();
    // The tests click at row positions, so the window has to be on screen first.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Finds the widget by object name, which is the list's control number written in decimal.
  QTreeView& List() {
    auto* list = window.findChild<QTreeView*>(QString::number(IDC_VIEW_LIST));
    EXPECT_NE(list, nullptr);
    return *list;
  }

  // visualRect gives viewport coordinates, which is why the clicks are sent to list.viewport() and
  // not to the list itself.
  QPoint RowCentre(int row) { return List().visualRect(List().model()->index(row, 0)).center(); }

  zvtest::ProgramStandIn program{kResources, "Usagelens"};
  FrameWindow window;
  SmallListView view;
};

TEST_F(FrameWindowTest, ShowsTheListWithTitleHeadersAndWidths) {
  EXPECT_EQ(window.windowTitle(), "Zenvaro Statistics Viewer");
  // menuWidget() only looks, whereas menuBar() would create a menu bar when there is none.
  EXPECT_EQ(window.menuWidget(), nullptr) << "no menu bar";
  QTreeView& list = List();
  ASSERT_EQ(list.model()->rowCount(), 3);
  EXPECT_EQ(list.model()->headerData(2, Qt::Horizontal).toString(), "Pathname");
  EXPECT_EQ(list.header()->sectionSize(0), 200);
  // Row 1 is still the second inserted row, as nothing is sorted before the first header click.
  EXPECT_EQ(list.model()->index(1, 2).data().toString(), "C:\\A\\alpha.exe");
  zvtest::SaveScreenshot(window, "frame", "main", "rows");
}

// Beta starts selected at row 0. Ascending order is alpha, beta, gamma, which moves it to row 1;
// the second click turns this to gamma, beta, alpha, where it stays at row 1. Model and widget
// have to agree on that row each time.
TEST_F(FrameWindowTest, HeaderClickSortsAndSelectionFollowsItsRow) {
  QTreeView& list = List();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(0));  // beta.exe
  emit list.header()->sectionClicked(0);
  EXPECT_EQ(list.model()->index(0, 0).data().toString(), "alpha.exe");
  EXPECT_EQ(window.Frame().List().SelectedRows(), (std::vector<int>{1}));
  EXPECT_TRUE(list.selectionModel()->isRowSelected(1, QModelIndex()));
  emit list.header()->sectionClicked(0);
  EXPECT_EQ(list.model()->index(0, 0).data().toString(), "gamma.exe");
  EXPECT_TRUE(list.selectionModel()->isRowSelected(1, QModelIndex()));
}

TEST_F(FrameWindowTest, CtrlClickSelectsRowsAndCtrlCCopiesThemKeepingOtherFormats) {
  auto* old = new QMimeData;
  old->setData("application/x-zenvaro-test", "kept");
  // The clipboard takes ownership of the mime data, so the test does not delete it.
  QGuiApplication::clipboard()->setMimeData(old);
  QTreeView& list = List();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(0));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(2));
  EXPECT_EQ(window.Frame().List().SelectedRows(), (std::vector<int>{0, 2}));
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // Row 1 was not selected and is left out; the last cell of a row also ends in a tab before the
  // line break.
  EXPECT_EQ(data->text(), "beta.exe\t20\tC:\\B\\beta.exe\t\r\ngamma.exe\t3\tC:\\G\\gamma.exe\t\r\n");
  EXPECT_EQ(data->data("application/x-zenvaro-test"), "kept");
  zvtest::SaveScreenshot(window, "frame", "main", "two-selected");
}

TEST_F(FrameWindowTest, CtrlASelectsEveryRowAndOtherKeysReachTheView) {
  QTreeView& list = List();
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(window.Frame().List().SelectedRows(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list.selectionModel()->selectedRows().size(), 3);
  // F5 is no accelerator, so it passes to the view, translated from Qt's key to the Win32 key
  // code.
  QTest::keyClick(&list, Qt::Key_F5);
  EXPECT_EQ(view.keys, (std::vector<int>{VK_F5}));
  EXPECT_TRUE(view.commands.empty());
}

TEST_F(FrameWindowTest, DoubleClickAndContextMenuReachTheView) {
  QTreeView& list = List();
  // A double click follows a press on the same row.
  QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(1));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(1));
  EXPECT_EQ(view.doubleClicked, (std::vector<int>{1}));
  // The menu has to open without blocking: the lines below look at it while it is visible and then
  // trigger its entry.
  emit list.customContextMenuRequested(RowCentre(1));
  auto* menu = window.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "&High priority");
  zvtest::SaveScreenshot(*menu, "frame", "context-menu", "open");
  menu->actions()[0]->trigger();
  EXPECT_EQ(view.commands, (std::vector<UINT>{kMenuCommand}));
}

TEST_F(FrameWindowTest, AboutBoxShowsTitleAndVersionAndClosesWithOk) {
  QString title;
  QString line;
  // The answer is arranged before the command, because the modal box has to be answered while
  // OnCommand runs. The labels are copied into outer variables, as the box may be gone when they
  // are compared.
  zvtest::AnswerNextModal([&](QWidget& modal) {
    EXPECT_EQ(modal.objectName(), QString::number(IDD_ABOUTBOX));
    EXPECT_EQ(modal.windowTitle(), "About");
    const auto labels = modal.findChildren<QLabel*>();
    for (QLabel* label : labels) {
      if (label->text().startsWith("Zenvaro")) title = label->text();
      if (label->text().startsWith("Version")) line = label->text();
    }
    zvtest::SaveScreenshot(modal, "frame", "about", "open");
    auto* ok = modal.findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    ok->click();
  });
  window.Frame().OnCommand(ID_APP_ABOUT);
  EXPECT_EQ(title, "Zenvaro Statistics Viewer");
  EXPECT_EQ(line, "Version 1.0.0.0");
}

TEST_F(FrameWindowTest, ExitClosesTheWindow) {
  window.Frame().OnCommand(ID_APP_EXIT);
  // Polled for up to 5 seconds, so the window may also close later through the event loop.
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
}

}  // namespace
}  // namespace zv::viewers
