/*
 * Lets the user choose a folder in a file dialog whose entries pass through a filter. A proxy
 * model between the dialog and its file system model asks the visibility rules about each row it
 * considers, and the chosen path is returned as UTF-16.
 */
#include "controlpanel/qt/exclude_folder_picker.h"

#include "ui/qt/qt_text.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace zv {

namespace {

class VisibleFolders final : public QSortFilterProxyModel {
 public:
  VisibleFolders(const FolderVisibility& visibility, QObject* parent)
      : QSortFilterProxyModel(parent), m_visibility(visibility) {}

 protected:
  // The row and parent belong to the source model, so the path is read there and passed on as
  // UTF-8. A rejected folder takes everything below it out of view. With any other kind of source
  // model nothing is filtered.
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files) return true;
    return m_visibility.ShouldShow(files->filePath(files->index(row, 0, parent)).toStdString());
  }

 private:
  const FolderVisibility& m_visibility;
};

}  // namespace

std::optional<std::u16string> FilteredFolderPicker::ChooseFolder(const std::u16string& title) {
  QFileDialog dialog(QApplication::activeWindow(), ui::ToQString(title));
  // The system's own dialog would not take the filter.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // The dialog is the proxy's parent and deletes it, so no proxy outlives a call.
  dialog.setProxyModel(new VisibleFolders(m_visibility, &dialog));
  // Cancelling gives no value, which callers can tell apart from a chosen path.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return ui::FromQString(chosen.front());
}

}  // namespace zv
