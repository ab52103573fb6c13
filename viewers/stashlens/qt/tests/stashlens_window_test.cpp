// The cache content viewer in its frame window over a cache file with copies of source files: its rows, the
// statuses its keys give, the tables check's message, the exclude dialog and the context menu.
#include "viewers/stashlens/qt/stashlens_window.h"

#include "common/data_folder.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"
#include "viewers/stashlens/content_check.h"
#include "viewers/stashlens/stashlens_ids.h"
#include "viewers/stashlens/tests/stash_fixture.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace zvtest {
namespace {

class StashlensWindowTest : public StashFileTest {
 protected:
  void SetUp() override {
    StashFileTest::SetUp();
    // The resource texts have to be in place before a window is created, since titles, captions
    // and labels are looked up by id.
    ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  }

  // The view is built on the window and then handed to Create, which needs both to exist. A failed
  // assertion here leaves only this helper, not the test that called it.
  void Open(const std::u16string& path) {
    window = std::make_unique<zv::viewers::FrameWindow>(zv::StashlensAccelerators(), zv::ID_SELECT_ALL);
    view = std::make_unique<zv::StashlensWindowView>(*window, path);
    window->Create(*view);
    window->resize(1200, 320);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Closed before it goes, as the program's window is: a shown frame window must not outlive its list.
  void TearDown() override {
    if (window) window->close();
    StashFileTest::TearDown();
  }

  // Reads the frame's list model rather than the widget, so the expectations do not depend on how
  // the tree view draws a cell.
  std::u16string Status(int row) { return window->Frame().List().Text(row, zv::kColStatus); }

  // The window goes first: it tells the view it closes.
  std::unique_ptr<zv::StashlensWindowView> view;
  // Members are destroyed in reverse order of declaration, so this one must stay below `view`.
  std::unique_ptr<zv::viewers::FrameWindow> window;
};

TEST_F(StashlensWindowTest, KeysRunTheCommandsAndTheRowsShowTheirStatus) {
  zv::CacheFile cf = NewFile();
  AddCopy(cf, "apps/tool.bin", Bytes(300'000, 1));
  AddCopy(cf, "apps/small.dll", Bytes(5'000, 2));
  AddCopy(cf, "readme.txt", Bytes(70'000, 3));
  ASSERT_TRUE(Write(cf));
  // One bit differs while the length stays 5000, so the check has to fail on content and not on a
  // short read. The source is rewritten after the cache file, which keeps the old bytes.
  std::string changed = Bytes(5'000, 2);
  changed[100] ^= 1;
  WriteSource("apps/small.dll", changed);

  Open(kPath);
  QTreeView& list = window->ListWidget();
  ASSERT_EQ(list.model()->rowCount(), 3);
  EXPECT_EQ(list.model()->headerData(zv::kColName, Qt::Horizontal).toString(), "Name");
  zvtest::SaveScreenshot(*window, "stashlens", "main", "filled");

  list.setFocus();
  // The check works on the selected rows, so select-all comes first. Both strokes are sent to the
  // list and have to reach the frame's accelerator table from there.
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(Status(0), zv::kVerifyOk);
  EXPECT_EQ(Status(1), zv::kVerifyContent);
  EXPECT_EQ(Status(2), zv::kVerifyOk);
  zvtest::SaveScreenshot(*window, "stashlens", "main", "verified");

  QString message;
  // The answer is prepared before the key is sent: the dialog is modal, so keyClick does not
  // return until it has been closed.
  zvtest::AnswerNextModal([&](QWidget& modal) {
    const auto labels = modal.findChildren<QLabel*>();
    // A message box can contain several labels, such as one for its icon, so the text is picked by
    // a word it contains.
    for (QLabel* label : labels)
      if (label->text().contains("FAT")) message = label->text();
    zvtest::SaveScreenshot(modal, "stashlens", "check-tables", "no-errors");
    static_cast<QDialog&>(modal).accept();
  });
  QTest::keyClick(&list, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(message, "No errors in cache FAT structure");

  // Delete asks before it marks; No leaves the rows as they are.
  bool asked = false;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    // A failed assertion here ends only the lambda; `asked` then stays false and the test reports
    // it again below.
    ASSERT_NE(box, nullptr);
    asked = box->text().startsWith("Selected file(s) will be marked");
    zvtest::SaveScreenshot(modal, "stashlens", "mark-for-deletion", "question");
    box->button(QMessageBox::No)->click();
  });
  QTest::keyClick(&list, Qt::Key_Delete);
  EXPECT_TRUE(asked);
  // Still the status from the content check, which shows that answering No changed nothing in the
  // row.
  EXPECT_EQ(Status(0), zv::kVerifyOk);
  EXPECT_EQ(window->windowTitle(), "Zenvaro Cache Viewer");
}

TEST_F(StashlensWindowTest, TheContextMenuOffersExcludeRulesAndTheDialogAppendsTheEditedOne) {
  // The rule file is written into the data folder, which has to exist before the append.
  ASSERT_TRUE(zv::CreateDataFolder());
  zv::CacheFile cf = NewFile();
  AddCopy(cf, "apps/tool.bin", Bytes(3'000, 1));
  ASSERT_TRUE(Write(cf));
  Open(kPath);
  QTreeView& list = window->ListWidget();
  window->Frame().List().SetSelected(0, true);

  // The signal is emitted directly, in place of a real right click. The lines after it run with
  // the menu open, so showing it must not block, and the menu must be a child of the window to be
  // found.
  emit list.customContextMenuRequested(QPoint(20, 20));
  auto* menu = window->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Exclude by mask");
  EXPECT_EQ(menu->actions()[1]->text(), "Exclude by path");
  zvtest::SaveScreenshot(*menu, "stashlens", "context-menu", "open");

  QString offered;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* edit = modal.findChild<QLineEdit*>(QString::number(zv::IDC_EXCLUDE_RULE));
    ASSERT_NE(edit, nullptr);
    offered = edit->text();
    EXPECT_EQ(edit->selectedText(), offered);
    zvtest::SaveScreenshot(modal, "stashlens", "exclude", "offered");
    edit->setText("*.bin");
    // "1" is the object name of the OK button. Clicking it ends the dialog, and with it the nested
    // event loop that trigger is waiting in.
    modal.findChild<QPushButton*>("1")->click();
  });
  menu->actions()[0]->trigger();
  // The mask rule is a star plus everything from the last dot of the name, so tool.bin offers
  // "*.bin".
  EXPECT_EQ(offered, "*.bin");
  // trigger returns only after the dialog has closed, so the file can be read at once. Binary mode
  // keeps the line end as written for the exact comparison.
  std::ifstream in(zv::DataFilePath("exclude.ini"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "*.bin\n");
}

// The columns do not depend on a readable file: all seven are present although reading the tables
// failed.
TEST_F(StashlensWindowTest, AMissingFileShowsTheColumnsAndNoRows) {
  Open(u"C:\\ZENVARO\\missing.001");
  EXPECT_EQ(window->ListWidget().model()->rowCount(), 0);
  EXPECT_EQ(window->ListWidget().model()->columnCount(), zv::kColumnCount);
  zvtest::SaveScreenshot(*window, "stashlens", "main", "no-file");
}

}  // namespace
}  // namespace zvtest
