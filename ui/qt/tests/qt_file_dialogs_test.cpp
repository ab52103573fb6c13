/*
 * Drives the open, save and folder dialogs without a user and checks the path each one returns. A
 * test first arms AnswerFileDialog, then calls the dialog method, which blocks until the armed
 * callback has accepted or rejected the dialog. The callback therefore runs inside that call, and
 * what it recorded can be read once the call returns. The fixture gives each test its own
 * temporary folder with real entries to choose.
 */
#include "ui/qt/qt_file_dialogs.h"

#include "testsupport/temp_dir.h"
#include "ui/qt/qt_text.h"
#include "ui/testsupport/qt/modal.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <functional>

namespace {

std::u16string U16(const std::string& text) { return zv::ui::FromQString(QString::fromStdString(text)); }

// Answers the next file dialog with `act` after recording its title and folder.
void AnswerFileDialog(std::function<void(QFileDialog&)> act, QString* title = nullptr, QString* folder = nullptr) {
  // Captured by value because this function returns before the dialog opens. The strings behind
  // title and folder stay the caller's and must outlive the dialog.
  zvtest::AnswerNextModal([=](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    ASSERT_NE(dialog, nullptr);
    // Recorded before act runs, since act may move the dialog to another folder.
    if (title) *title = dialog->windowTitle();
    if (folder) *folder = dialog->directory().absolutePath();
    act(*dialog);
  });
}

class QtFileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening for writing creates an empty file, which is enough for the dialog to find it by
    // name.
    QFile file(QString::fromStdString(dir / "prog.exe"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir / "sub")));
  }

  zvtest::TempDir dir{"filedlg"};
  zv::ui::QtFileDialogs dialogs{nullptr};
};

TEST_F(QtFileDialogsTest, OpenFileStartsWhereAskedAndAddsTheDefaultExtensionToATypedName) {
  QString title;
  QString folder;
  AnswerFileDialog(
      [](QFileDialog& dialog) {
        // Typed without its extension: the default extension passed below has to turn it into
        // prog.exe.
        dialog.selectFile("prog");
        static_cast<QDialog&>(dialog).accept();  // public there, QFileDialog's own runs
      },
      &title, &folder);
  // The start path names a file, yet the dialog is expected to open in the folder that holds it.
  const auto chosen = dialogs.OpenFile({u"Choose application", U16(dir / "prog.exe"), u".exe"});
  EXPECT_EQ(title, "Choose application");
  EXPECT_EQ(folder, QString::fromStdString(dir.path()));
  EXPECT_EQ(chosen, U16(dir / "prog.exe"));
}

TEST_F(QtFileDialogsTest, EveryDialogAnswersNothingWhenCancelled) {
  const std::function<std::optional<std::u16string>()> shows[] = {
      [&] { return dialogs.OpenFile({u"", U16(dir.path()), u""}); },
      [&] { return dialogs.SaveFile({u"", u"entry.bin"}); },
      [&] { return dialogs.ChooseFolder(u"Select location to exclude:"); },
  };
  for (const auto& show : shows) {
    // Armed again for each dialog, as one call answers just the next one, and before show(), which
    // blocks.
    AnswerFileDialog([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(show(), std::nullopt);
  }
}

TEST_F(QtFileDialogsTest, SaveFileProposesTheName) {
  QString typed;
  AnswerFileDialog([&](QFileDialog& dialog) {
    // Read before the folder and name are changed below. value(0) gives an empty string if nothing
    // is proposed, so the check fails instead of crashing.
    typed = dialog.selectedFiles().value(0);
    dialog.setDirectory(QString::fromStdString(dir.path()));
    dialog.selectFile("entry.bin");
    static_cast<QDialog&>(dialog).accept();  // public there, QFileDialog's own runs
  });
  const auto chosen = dialogs.SaveFile({u"", u"entry.bin"});
  // The start folder is not fixed by the request, so just the end of the proposed path is
  // compared.
  EXPECT_TRUE(typed.endsWith("/entry.bin")) << typed.toStdString();
  EXPECT_EQ(chosen, U16(dir / "entry.bin"));
}

TEST_F(QtFileDialogsTest, ChooseFolderReturnsTheFolderChosen) {
  QString title;
  AnswerFileDialog(
      [&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(dir.path()));
        // The folder selected inside the current one must be returned, not the current one itself.
        dialog.selectFile(QString::fromStdString(dir / "sub"));
        static_cast<QDialog&>(dialog).accept();  // public there, QFileDialog's own runs
      },
      &title);
  const auto chosen = dialogs.ChooseFolder(u"Select location to exclude:");
  EXPECT_EQ(title, "Select location to exclude:");
  EXPECT_EQ(chosen, U16(dir / "sub"));
}

}  // namespace
