#include "controlpanel/qt/exclude_list_window.h"

#include "controlpanel/qt/exclude_folder_picker.h"
#include "controlpanel/tests/exclude_list_fakes.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "testsupport/device_tree_fixture.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Lines = std::vector<std::u16string>;

// Runs the event loop until `done` holds, for at most 5 s.
bool RunUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(5000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

QWidget* Control(QWidget& window, int id) { return window.findChild<QWidget*>(QString::number(id)); }

void Click(QWidget& window, int id) { static_cast<QPushButton*>(Control(window, id))->click(); }

class ExcludeListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
    main.resize(640, 480);
    file.lines = Lines{u"*.mp3", u"/usr/share/doc", u"/var/lib/zenvaro/stats", u"*.iso"};
  }

  QWidget main;
  zvtest::MemoryExcludeFile file;
  zvtest::AnsweringPicker picker;
};

// A mask typed into the new item is saved below the entries there were; the window grows with its controls.
TEST_F(ExcludeListWindowTest, AddsATypedMaskAndFollowsItsSize) {
  zv::ExcludeListWindow window(&main, file, picker);
  window.show();
  ASSERT_EQ(window.List().count(), 4);
  const QSize minimum = window.size();
  EXPECT_EQ(window.minimumSize(), minimum);
  EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "exclude-list", "minimum").empty());

  Click(window, zv::IDC_EXCLUDE_ADD_MASK);
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (editor = window.List().findChild<QLineEdit*>()) != nullptr; }));
  EXPECT_EQ(editor->text(), QStringLiteral("<<enter file mask>>"));
  EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "exclude-list", "new-mask").empty());
  editor->setText(QStringLiteral("*.flac"));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(RunUntil([&] { return window.List().count() == 5 && window.List().item(4)->text() == "*.flac"; }));

  const QRect list = Control(window, zv::IDC_EXCLUDE_LIST)->geometry();
  const QRect ok = Control(window, zv::IDC_EXCLUDE_OK)->geometry();
  const QRect add = Control(window, zv::IDC_EXCLUDE_ADD_FOLDER)->geometry();
  const QRect hint = Control(window, zv::IDC_EXCLUDE_HINT)->geometry();
  window.resize(minimum + QSize(300, 200));
  ASSERT_TRUE(RunUntil([&] { return Control(window, zv::IDC_EXCLUDE_OK)->geometry() != ok; }));
  EXPECT_EQ(Control(window, zv::IDC_EXCLUDE_LIST)->geometry().size(), list.size() + QSize(300, 200));
  EXPECT_EQ(Control(window, zv::IDC_EXCLUDE_OK)->geometry(), ok.translated(300, 200));
  EXPECT_EQ(Control(window, zv::IDC_EXCLUDE_ADD_FOLDER)->geometry(), add.translated(300, 0));
  EXPECT_EQ(Control(window, zv::IDC_EXCLUDE_HINT)->geometry(), hint.adjusted(0, 200, 300, 200));
  EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "exclude-list", "enlarged").empty());

  window.List().clearSelection();
  window.List().item(0)->setSelected(true);
  window.List().item(2)->setSelected(true);
  Click(window, zv::IDC_EXCLUDE_REMOVE);
  Click(window, zv::IDC_EXCLUDE_OK);
  EXPECT_EQ(window.result(), zv::IDC_EXCLUDE_OK);
  EXPECT_EQ(file.written, u"/usr/share/doc\n*.iso\n*.flac\n");
}

TEST_F(ExcludeListWindowTest, AFileThatCannotBeSavedIsToldAndTheWindowStays) {
  file.writable = false;
  zv::ExcludeListWindow window(&main, file, picker);
  window.show();
  QString told;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    if (auto* box = qobject_cast<QMessageBox*>(&modal)) {
      told = box->text();
      zvtest::SaveScreenshot(modal, "controlpanel", "exclude-list", "save-failed");
      box->accept();
    }
  });
  Click(window, zv::IDC_EXCLUDE_OK);
  EXPECT_TRUE(told.contains(QStringLiteral("/var/lib/zenvaro/exclude.ini"))) << told.toStdString();
  EXPECT_TRUE(window.isVisible());
  // Esc answers as Cancel.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.result(), zv::IDC_EXCLUDE_CANCEL);
}

// The picker's folder list leaves out what FolderVisibility hides.
TEST(FilteredFolderPicker, OffersNoFolderOnAnOpticalDisc) {
  zvtest::DeviceTree tree;
  const zvtest::DiskFacts cdrom{"sr0", "pci0000:00/ata2/host1", 11, 0, true, true};
  tree.AddDisk(cdrom);
  tree.Mount(tree.root(), 11, 0, "sr0", "iso9660");  // the test's own folder stands for the disc
  const zv::FolderVisibility visibility(tree.root());
  zv::FilteredFolderPicker picker(visibility);
  bool filtered = false;
  zvtest::AnswerNextModal([&](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    ASSERT_NE(dialog, nullptr);
    QSortFilterProxyModel* proxy = qobject_cast<QSortFilterProxyModel*>(dialog->proxyModel());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(modal.windowTitle(), QStringLiteral("Select location to exclude:"));
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex disc = files->index(QString::fromStdString(tree.root() + "/sys"));
    const QModelIndex elsewhere = files->index(QStringLiteral("/usr"));
    EXPECT_TRUE(proxy->mapFromSource(elsewhere).isValid());
    filtered = disc.isValid() && !proxy->mapFromSource(disc).isValid();
    dialog->reject();
  });
  EXPECT_EQ(picker.ChooseFolder(u"Select location to exclude:"), std::nullopt);
  EXPECT_TRUE(filtered);
}

}  // namespace
