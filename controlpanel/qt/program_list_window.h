// The applications-priority dialog's window: the accelerated list on the left, the found list on the right,
// "Save", "Cancel" and "Help"; and the search window that shows the scan's progress while the dialog opens.
// Both only draw and forward input to the presenter; programs move between the lists by drag and drop.
#pragma once

#include "controlpanel/program_list_dlg.h"
#include "ui/qt/layout_mgr.h"
#include "ui/qt/qt_message_box.h"

#include <QDialog>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <memory>

class QProgressBar;

namespace zv {

// One list: a report view with the column "Name", a drag source of its items' paths (text/uri-list, copy) and
// a drop target for files dropped from elsewhere.
class ProgramListWidget final : public QTreeWidget {
 public:
  ProgramListWidget(QWidget* parent, ProgramListSide side, std::function<CProgramListDlg*()> presenter);
  // Adds the local files among the URLs, as a drop does; false without a presenter.
  bool DropUrls(const QList<QUrl>& urls);

 protected:
  void startDrag(Qt::DropActions actions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void AcceptFiles(QDropEvent* event);

  const ProgramListSide m_side;
  std::function<CProgramListDlg*()> m_presenter;
};

// The modeless "searching" window.
class AppSearchWindow final : public QDialog {
 public:
  explicit AppSearchWindow(QWidget* parent);
  void SetProgress(int position);

 private:
  QProgressBar* m_progress;
};

class ProgramListWindow final : public QDialog, public ProgramListDlgView {
 public:
  ProgramListWindow(QWidget* parent, AppSearchWindow* search);
  ~ProgramListWindow() override;

  struct Sources {
    ApplicationListFile& file;
    BadShortcutList& badShortcuts;
    ProgramResolver resolve;
    std::vector<std::u16string> scanFolders;
    ui::HelpOpener& help;
  };
  // Shows the dialog, scans, loads and returns once the dialog has ended: 1 after a save, 2 on cancel.
  int Run(Sources sources);
  // The presenter while Run runs; null otherwise.
  CProgramListDlg* Presenter() const { return m_presenter.get(); }

  void InsertItem(ProgramListSide side, int index, const ProgramItem& item) override;
  void DeleteItem(ProgramListSide side, int index) override;
  void SetSearchProgress(int position) override;
  void HideSearchWindow() override;
  void DispatchWaitingMessages() override;
  void End(int result) override;

 protected:
  void reject() override;

 private:
  ProgramListWidget& Widget(ProgramListSide side) const;

  AppSearchWindow* m_search;
  ProgramListWidget* m_found;
  ProgramListWidget* m_accelerated;
  ui::QtMessageBox m_messages;
  std::unique_ptr<ui::LayoutMgr> m_layout;
  std::unique_ptr<CProgramListDlg> m_presenter;
  bool m_ended = false;
  int m_result = 0;
};

// Runs the dialog over the real Start menu folders, application.ini and bad-shortcut list, with the search
// window shown while it opens.
int RunProgramListDialog(QWidget* parent);

}  // namespace zv
