/*
 * Connects a ViewerFrame with Qt widgets in both directions: keys, clicks, menu choices and
 * closing go to the frame, and changes to the frame's list come back through the observer methods.
 * The list owns the rows, and the table model presents them to the tree view. Selection exists on
 * both sides and is copied either way under one shared flag, so that one copy does not set off the
 * other. After construction, Create must be called to attach a view handler and start the frame.
 */
#include "viewers/frame/qt/frame_window.h"

#include "ui/qt/qt_text.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/qt/about_dialog.h"
#include "viewers/frame/qt/list_table_model.h"
#include "viewers/frame/qt/qt_clipboard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>

#include <algorithm>

namespace zv::viewers {

namespace {

// The virtual-key code of a Qt key; 0 for keys the viewers do not use.
int VirtualKey(int key) {
  // Qt numbers these keys by their upper-case ASCII codes, which are also their virtual-key codes.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  // F5 gives 0x70 + 4 = 0x74, which is VK_F5.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0x70 + (key - Qt::Key_F1);
  if (key == Qt::Key_Insert) return VK_INSERT;
  if (key == Qt::Key_Delete) return VK_DELETE;
  return 0;
}

KeyStroke StrokeOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  return {VirtualKey(event.key()), (modifiers & Qt::ControlModifier) != 0, (modifiers & Qt::AltModifier) != 0,
          (modifiers & Qt::ShiftModifier) != 0};
}

}  // namespace

FrameWindow::FrameWindow(std::vector<Accelerator> accelerators, UINT selectAllCommand)
    : m_list(new QTreeView(this)),
      m_clipboard(std::make_unique<QtClipboard>()),
      m_messages(this),
      m_frame(std::make_unique<ViewerFrame>(*this, *m_clipboard, m_messages, std::move(accelerators),
                                            selectAllCommand)) {
  // The model reads the frame's list, so it can be made only once m_frame exists.
  m_model = new ListTableModel(m_frame->List(), this);
  m_list->setObjectName(QString::number(IDC_VIEW_LIST));
  m_list->setModel(m_model);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setUniformRowHeights(true);
  m_list->setAllColumnsShowFocus(true);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->setTextElideMode(Qt::ElideRight);
  m_list->header()->setSectionsClickable(true);
  m_list->header()->setStretchLastSection(false);
  m_list->installEventFilter(this);
  setCentralWidget(m_list);
  resize(1000, 600);

  connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { m_frame->OnColumnClick(column); });
  connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    m_frame->OnDoubleClick(index.isValid() ? index.row() : -1);
  });
  connect(m_list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) {
            // For a scroll area such as the tree view, Qt reports this position relative to the
            // viewport, not to the widget with its header.
            const QPoint screen = m_list->viewport()->mapToGlobal(at);
            m_frame->OnContextMenu({screen.x(), screen.y()});
          });
  // setModel creates the selection model, so this connection has to come after it.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { TakeSelection(); });
  m_frame->List().SetObserver(this);
}

FrameWindow::~FrameWindow() {
  // The frame is shut down while the view still exists, and the observer is removed before the
  // widgets it would update are deleted. A window closed earlier has already called Destroy from
  // closeEvent, so that call must tolerate being repeated.
  m_frame->Destroy();
  m_ownedView.reset();
  m_frame->List().SetObserver(nullptr);
  // The list and its model read the frame's rows: they go before the frame does.
  delete m_list;
  delete m_model;
}

void FrameWindow::Create(ListViewHandler& handler) {
  // The handler is borrowed here: the caller keeps it alive for as long as the frame may call it.
  m_frame->SetListView(&handler);
  m_frame->Create();
}

void FrameWindow::Create(std::unique_ptr<ListViewHandler> handler) {
  // Ownership is taken first, so the handler lives until the destructor releases it.
  m_ownedView = std::move(handler);
  Create(*m_ownedView);
}

void FrameWindow::SetTitle(const std::u16string& title) { setWindowTitle(ui::ToQString(title)); }

// Queued, so the calling code finishes before closeEvent runs.
void FrameWindow::Close() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

void FrameWindow::ShowAbout(const AboutText& text) {
  // There is no active window while another program has the focus; the frame is then the parent.
  QWidget* owner = QApplication::activeWindow();
  AboutDialog dialog(text, owner ? owner : this);
  dialog.exec();
}

void FrameWindow::TrackPopupMenu(const std::vector<MenuItem>& items, ui::Point screen) {
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu has to outlive this method and deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuItem& item : items) {
    QAction* action = menu->addAction(ui::ToQString(item.text));
    action->setObjectName(QString::number(item.command));
    // Copied for the lambda, which runs after the loop and possibly after the caller's items are
    // gone.
    const UINT command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { m_frame->OnCommand(command); });
  }
  menu->popup(QPoint(screen.x, screen.y));
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride ahead of KeyPress for the same key. Accepting it makes the key
  // arrive as an ordinary press, and the command is sent only then, so it runs once per press.
  if (watched == m_list && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    const auto& key = static_cast<const QKeyEvent&>(*event);
    const KeyStroke stroke = StrokeOf(key);
    if (stroke.key != 0 && TranslateAccelerator(m_frame->Accelerators(), stroke)) {
      // Taken before the list's own handling of the same keys.
      event->accept();
      if (event->type() == QEvent::KeyPress) m_frame->PreTranslateKey(stroke);
      return true;
    }
    // The event still goes on to the tree view afterwards, so its own handling of the key is kept.
    if (event->type() == QEvent::KeyPress && stroke.key != 0) m_frame->OnKeyDown(stroke.key);
  }
  return QMainWindow::eventFilter(watched, event);
}

void FrameWindow::closeEvent(QCloseEvent* event) {
  m_frame->Destroy();
  event->accept();
}

void FrameWindow::ColumnsChanged() {
  m_model->Reset();
  for (int column = 0; column < m_frame->List().ColumnCount(); ++column)
    m_list->header()->resizeSection(column, m_frame->List().Column(column).width);
  ShowSelection();
}

void FrameWindow::RowAppended(int row) { m_model->RowAppended(row); }

void FrameWindow::RowsReset() {
  m_model->Reset();
  // Applies the list's widths again, so a width the user dragged is lost whenever the rows are
  // sorted or cleared.
  for (int column = 0; column < m_frame->List().ColumnCount(); ++column)
    m_list->header()->resizeSection(column, m_frame->List().Column(column).width);
  ShowSelection();
}

void FrameWindow::CellChanged(int row, int column) { m_model->CellChanged(row, column); }

void FrameWindow::SelectionChanged() { ShowSelection(); }

void FrameWindow::ShowSelection() {
  // SetSelected in TakeSelection notifies the observer, which leads back here; the flag ends that
  // round trip.
  if (m_syncingSelection) return;
  m_syncingSelection = true;
  QItemSelection selection;
  const ListModel& list = m_frame->List();
  // Without columns this stays 0 instead of becoming -1.
  const int last = std::max(0, m_model->columnCount() - 1);
  for (int row : list.SelectedRows())
    if (row < m_model->rowCount()) selection.select(m_model->index(row, 0), m_model->index(row, last));
  // Replaces the whole selection. The signal this emits reaches TakeSelection, which returns at
  // once because the flag is set.
  m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  m_syncingSelection = false;
}

void FrameWindow::TakeSelection() {
  if (m_syncingSelection) return;
  m_syncingSelection = true;
  ListModel& list = m_frame->List();
  QItemSelectionModel* selection = m_list->selectionModel();
  for (int row = 0; row < list.RowCount() && row < m_model->rowCount(); ++row) {
    const bool selected = selection->isRowSelected(row, QModelIndex());
    // Only rows that differ are written, which spares a notification for each unchanged row.
    if (selected != list.IsSelected(row)) list.SetSelected(row, selected);
  }
  m_syncingSelection = false;
}

}  // namespace zv::viewers
