/*
 * Shows file and folder pickers. Each call sets up a new QFileDialog for its purpose and leaves it
 * to Run, which shows it modally and returns one path, or nullopt when the user cancels or nothing
 * is selected.
 */
#include "ui/qt/qt_file_dialogs.h"

#include "ui/qt/qt_text.h"

#include <QFileDialog>

namespace zv::ui {

namespace {

std::optional<std::u16string> Run(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // The file modes used here allow a single choice, so the first path is the whole answer.
  return FromQString(chosen.front());
}

}  // namespace

QtFileDialogs::QtFileDialogs(QWidget* owner) : m_owner(owner) {}

std::optional<std::u16string> QtFileDialogs::OpenFile(const OpenFileRequest& request) {
  // A start path naming a file starts in its folder with the file selected.
  QFileDialog dialog(m_owner, ToQString(request.title), ToQString(request.startPath));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  std::u16string_view extension = request.defaultExtension;
  // ".txt" and "txt" both give the suffix "txt".
  if (extension.starts_with(u'.')) extension.remove_prefix(1);
  dialog.setDefaultSuffix(ToQString(extension));
  return Run(dialog);
}

std::optional<std::u16string> QtFileDialogs::SaveFile(const SaveFileRequest& request) {
  QFileDialog dialog(m_owner, ToQString(request.title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user enter the name of a file that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(ToQString(request.proposedName));
  return Run(dialog);
}

std::optional<std::u16string> QtFileDialogs::ChooseFolder(const std::u16string& title) {
  QFileDialog dialog(m_owner, ToQString(title));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  // Takes effect only in the Directory mode set above.
  dialog.setOption(QFileDialog::ShowDirsOnly);
  return Run(dialog);
}

}  // namespace zv::ui
