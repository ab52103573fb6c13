// The exclude-list window: the entries in an editable list inside a group box, the add and remove buttons
// beside it, a hint below, OK and Cancel. It is resizable with a size grip and forwards every command to the
// presenter.
#pragma once

#include "controlpanel/exclude_list_dlg.h"
#include "ui/qt/layout_mgr.h"
#include "ui/qt/qt_message_box.h"

#include <QDialog>
#include <QFileIconProvider>
#include <QIcon>

#include <memory>
#include <vector>

class QListWidget;

namespace zv {

// Small icons of paths, kept in the window's image list.
class QtFileIcons final : public FileIconPort {
 public:
  std::optional<int> SmallIconIndex(const std::u16string& path, bool byKind) override;
  const QIcon& Icon(int index) const { return m_icons.at(static_cast<size_t>(index)); }

 private:
  std::optional<int> Keep(const QIcon& icon);

  QFileIconProvider m_provider;
  std::vector<QIcon> m_icons;
};

class ExcludeListWindow final : public QDialog, public ExcludeListView {
  Q_OBJECT

 public:
  ExcludeListWindow(QWidget* parent, ExcludeListFile& file, FolderPickerPort& folders);
  ~ExcludeListWindow() override;

  CExcludeListDlg& Presenter() { return m_presenter; }
  QListWidget& List() { return *m_list; }

  void CentreOnParent() override;
  int ItemCount() override;
  std::u16string ItemText(int index) override;
  int AppendItem(const std::u16string& text, std::optional<int> icon) override;
  void SetItem(int index, const std::u16string& text, std::optional<int> icon) override;
  void DeleteItem(int index) override;
  std::vector<int> SelectedItems() override;
  void FocusList() override;
  void EditLabel(int index) override;
  void SizeColumnToContent() override;
  void End(int result) override;

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QListWidget* m_list;
  QtFileIcons m_icons;
  ui::QtMessageBox m_messages;
  CExcludeListDlg m_presenter;
  std::unique_ptr<ui::LayoutMgr> m_layout;
  bool m_started = false;
};

// Runs the dialog modally over the parent on the data folder's exclude.ini; returns 1 (saved) or 2.
int RunExcludeListDialog(QWidget* parent);

}  // namespace zv
