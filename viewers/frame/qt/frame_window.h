// The viewers' frame window: a main window without menu bar whose central widget is the report list (object
// name IDC_VIEW_LIST). It draws the frame's ListModel and forwards keys, clicks, double clicks and the context
// menu to the ViewerFrame presenter it owns.
#pragma once

#include "ui/qt/qt_message_box.h"
#include "viewers/frame/viewer_frame.h"

#include <QMainWindow>

#include <memory>

class QTreeView;

namespace zv::viewers {

class ListTableModel;
class QtClipboard;

class FrameWindow final : public QMainWindow, public FrameView, private ListModelObserver {
  Q_OBJECT

 public:
  FrameWindow(std::vector<Accelerator> accelerators, UINT selectAllCommand);
  ~FrameWindow() override;

  ViewerFrame& Frame() { return *m_frame; }
  QTreeView& ListWidget() { return *m_list; }
  // Installs the list view (which must outlive the window) and lets it fill the list.
  void Create(ListViewHandler& handler);

  void SetTitle(const std::u16string& title) override;
  void Close() override;
  void ShowAbout(const AboutText& text) override;
  void TrackPopupMenu(const std::vector<MenuItem>& items, ui::Point screen) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ColumnsChanged() override;
  void RowAppended(int row) override;
  void RowsReset() override;
  void CellChanged(int row, int column) override;
  void SelectionChanged() override;
  void ShowSelection();
  void TakeSelection();

  QTreeView* m_list;
  ListTableModel* m_model;
  std::unique_ptr<QtClipboard> m_clipboard;
  ui::QtMessageBox m_messages;
  std::unique_ptr<ViewerFrame> m_frame;
  bool m_syncingSelection = false;
};

}  // namespace zv::viewers
