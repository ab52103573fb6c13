/*
 * Shows two lists of programs, found and accelerated, and lets the user drag entries between them
 * as file URLs. The lists hold only rows and icons: drops, drag sources and tooltips are resolved
 * by the presenter, which then changes the rows through InsertItem and DeleteItem. The presenter
 * exists only while Run is active, so callbacks check for null. RunProgramListDialog opens the
 * search window first and the list window after it, and Run returns once the presenter has called
 * End.
 */
#include "controlpanel/qt/program_list_window.h"

#include "controlpanel/qt/modal_loop.h"
#include "controlpanel/shortcut_scan.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace zv {

namespace {

constexpr int kIconPixels = 32;

// The icon an entry names (a file or a theme name), else the style's file icon; a low priority adds the
// overlay arrow in the lower left corner.
QIcon ItemIcon(const ProgramItem& item) {
  const QString name = ui::ToQString(item.icon);
  // A relative name, or an absolute path that does not exist, is looked up in the icon theme.
  QIcon icon = QFileInfo(name).isAbsolute() && QFileInfo::exists(name) ? QIcon(name) : QIcon::fromTheme(name);
  QPixmap pixmap = icon.pixmap(kIconPixels, kIconPixels);
  // The fallback comes before the overlay because a painter cannot draw on a null pixmap.
  if (pixmap.isNull()) pixmap = QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(kIconPixels);
  if (item.overlay) {
    QPainter painter(&pixmap);
    const QPixmap arrow = QApplication::style()->standardIcon(QStyle::SP_ArrowDown).pixmap(kIconPixels / 2);
    // The offset follows the real height, since an icon may yield a pixmap smaller than asked for.
    // With a 32 pixel icon and a 16 pixel arrow, the arrow starts at y = 16.
    painter.drawPixmap(0, pixmap.height() - arrow.height(), arrow);
  }
  return QIcon(pixmap);
}

}  // namespace

// The presenter is passed as a function because the widget is built before it and outlives it.
// Each use asks again and accepts null.
ProgramListWidget::ProgramListWidget(QWidget* parent, ProgramListSide side,
                                     std::function<CProgramListDlg*()> presenter)
    : QTreeWidget(parent), m_side(side), m_presenter(std::move(presenter)) {
  setColumnCount(1);
  setHeaderLabels({QStringLiteral("Name")});
  setRootIsDecorated(false);
  setIconSize(QSize(kIconPixels, kIconPixels));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DragDrop);
  header()->setStretchLastSection(true);
}

// Hands the local files among the URLs to the presenter's list for this side; other URLs are
// skipped. It returns false only when there is no presenter, so a drop without local files still
// counts as taken and passes an empty list.
bool ProgramListWidget::DropUrls(const QList<QUrl>& urls) {
  CProgramListDlg* presenter = m_presenter();
  if (!presenter) return false;
  std::vector<std::u16string> paths;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) paths.push_back(ui::FromQString(url.toLocalFile()));
  presenter->List(m_side).DropFiles(paths);
  return true;
}

void ProgramListWidget::startDrag(Qt::DropActions) {
  CProgramListDlg* presenter = m_presenter();
  if (!presenter) return;
  std::vector<int> rows;
  // The rows are top-level rows, which are the indexes the presenter uses too.
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  QList<QUrl> urls;
  // The presenter turns rows into paths, so the drag carries ordinary file URLs that the other
  // list, or another program, can take. If it names no paths, no drag starts.
  for (const auto& source : presenter->List(m_side).DragSources(rows))
    urls.push_back(QUrl::fromLocalFile(ui::ToQString(source)));
  if (urls.isEmpty()) return;
  auto* data = new QMimeData;
  data->setUrls(urls);
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Blocks until the drop or its cancellation. Only copying is offered, so a target is never asked
  // to move the program's file.
  drag->exec(Qt::CopyAction);
}

void ProgramListWidget::dragEnterEvent(QDragEnterEvent* event) { AcceptFiles(event); }

void ProgramListWidget::dragMoveEvent(QDragMoveEvent* event) { AcceptFiles(event); }

// Shared by the enter and move events: Qt delivers a drop only where these were accepted. The
// source is null for a drag from another program, so files from a file manager pass the first
// test.
void ProgramListWidget::AcceptFiles(QDropEvent* event) {
  if (event->source() != this && event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ProgramListWidget::dropEvent(QDropEvent* event) {
  // A drop on the list it came from changes nothing.
  if (event->source() == this || !event->mimeData()->hasUrls()) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  DropUrls(event->mimeData()->urls());
}

// Tooltips of an item view arrive at its viewport, so the position fits indexAt without
// conversion. True is returned even when there is no row, which keeps the base class from showing
// a tip of its own.
bool ProgramListWidget::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  CProgramListDlg* presenter = m_presenter();
  if (!index.isValid() || !presenter) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(help->globalPos(), ui::ToQString(presenter->List(m_side).ToolTip(index.row())), this);
  return true;
}

AppSearchWindow::AppSearchWindow(QWidget* parent) : QDialog(parent), m_progress(new QProgressBar(this)) {
  setWindowTitle(QString::fromUtf16(ui::kControlPanelCaption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Searching for applications..."), this));
  m_progress->setObjectName(QString::number(IDC_PROGRAMS_SEARCH_PROGRESS));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setMinimumWidth(280);
  layout->addWidget(m_progress);
  // The window takes the size its contents need, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AppSearchWindow::SetProgress(int position) { m_progress->setValue(position); }

ProgramListWindow::ProgramListWindow(QWidget* parent, AppSearchWindow* search)
    : QDialog(parent), m_search(search), m_messages(this) {
  setWindowTitle(QStringLiteral("Select applications to accelerate"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Captures the window, not the pointer's present value, which is still null here. Run fills it
  // later and clears it again.
  const auto presenter = [this] { return m_presenter.get(); };
  m_found = new ProgramListWidget(this, ProgramListSide::Found, presenter);
  m_found->setObjectName(QString::number(IDC_PROGRAMS_FOUND));
  m_accelerated = new ProgramListWidget(this, ProgramListSide::Accelerated, presenter);
  m_accelerated->setObjectName(QString::number(IDC_PROGRAMS_ACCELERATED));

  // Fixed places for the template; the layout manager moves them when the dialog is resized.
  const int width = 640, height = 420, margin = 10, gap = 10, buttonWidth = 90, buttonHeight = 28;
  // (640 - 20 - 10) / 2 gives each list 305 pixels: the accelerated list starts at x = 10 and the
  // found list at 325, ending at the right margin, 630.
  const int listWidth = (width - 2 * margin - gap) / 2;
  auto* acceleratedLabel = new QLabel(QStringLiteral("Accelerated applications:"), this);
  acceleratedLabel->setObjectName(QString::number(IDC_PROGRAMS_ACCELERATED_LABEL));
  acceleratedLabel->setGeometry(margin, margin, listWidth, 20);
  auto* foundLabel = new QLabel(QStringLiteral("Applications found:"), this);
  foundLabel->setObjectName(QString::number(IDC_PROGRAMS_FOUND_LABEL));
  foundLabel->setGeometry(margin + listWidth + gap, margin, listWidth, 20);
  // The lists run from y = 34 to 420 - 10 - 28 - 10 - 40 = 332. The 40 leaves room for the hint,
  // which spans 342 to 378, just above the buttons at 382.
  const int listTop = margin + 24, listBottom = height - margin - buttonHeight - gap - 40;
  m_accelerated->setGeometry(margin, listTop, listWidth, listBottom - listTop);
  m_found->setGeometry(margin + listWidth + gap, listTop, listWidth, listBottom - listTop);
  auto* hint = new QLabel(QStringLiteral("Drag the applications to accelerate from the list on the right to the "
                                         "list on the left, then press Save."),
                          this);
  hint->setObjectName(QString::number(IDC_PROGRAMS_HINT));
  hint->setWordWrap(true);
  hint->setGeometry(margin, listBottom + gap, width - 2 * margin, 36);
  const int buttonTop = height - margin - buttonHeight;
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  help->setObjectName(QString::number(IDC_PROGRAMS_HELP));
  help->setGeometry(margin, buttonTop, buttonWidth, buttonHeight);
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(QString::number(IDC_PROGRAMS_SAVE));
  save->setGeometry(width - margin - 2 * buttonWidth - gap, buttonTop, buttonWidth, buttonHeight);
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QString::number(IDC_PROGRAMS_CANCEL));
  cancel->setGeometry(width - margin - buttonWidth, buttonTop, buttonWidth, buttonHeight);
  resize(width, height);

  // The buttons only report to the presenter. The window stays open until the presenter calls End,
  // so a save can leave it up.
  connect(save, &QPushButton::clicked, this, [this] {
    if (m_presenter) m_presenter->OnSave();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (m_presenter) m_presenter->OnCancel();
  });
  connect(help, &QPushButton::clicked, this, [this] {
    if (m_presenter) m_presenter->OnHelp();
  });

  using ui::AnchorEdge;
  m_layout = std::make_unique<ui::LayoutMgr>(*this, true);
  // These two hold to the right and bottom edges, so they keep their place in the corner as the
  // window grows.
  for (int id : {IDC_PROGRAMS_SAVE, IDC_PROGRAMS_CANCEL}) {
    m_layout->AnchorToClient(id, AnchorEdge::Right);
    m_layout->AnchorToClient(id, AnchorEdge::Bottom);
  }
  m_layout->AnchorToClient(IDC_PROGRAMS_HELP, AnchorEdge::Left);
  m_layout->AnchorToClient(IDC_PROGRAMS_HELP, AnchorEdge::Bottom);
  for (AnchorEdge edge : {AnchorEdge::Left, AnchorEdge::Right, AnchorEdge::Bottom})
    m_layout->AnchorToClient(IDC_PROGRAMS_HINT, edge);
  // On a scale of 2, position 1 is the middle. The accelerated list spans 0 to 1 and the found
  // list 1 to 2, so both share the width equally at any size.
  m_layout->SetProportionScale(2);
  m_layout->AnchorProportional(IDC_PROGRAMS_FOUND, AnchorEdge::Left, 1);
  m_layout->AnchorProportional(IDC_PROGRAMS_FOUND, AnchorEdge::Right, 2);
  m_layout->AnchorProportional(IDC_PROGRAMS_ACCELERATED, AnchorEdge::Left, 0);
  m_layout->AnchorProportional(IDC_PROGRAMS_ACCELERATED, AnchorEdge::Right, 1);
  m_layout->AnchorProportional(IDC_PROGRAMS_ACCELERATED_LABEL, AnchorEdge::Left, 0);
  m_layout->AnchorProportional(IDC_PROGRAMS_FOUND_LABEL, AnchorEdge::Left, 1);
  for (int id : {IDC_PROGRAMS_FOUND, IDC_PROGRAMS_ACCELERATED}) {
    m_layout->AnchorToClient(id, AnchorEdge::Top);
    m_layout->AnchorToClient(id, AnchorEdge::Bottom);
  }
}

ProgramListWindow::~ProgramListWindow() = default;

int ProgramListWindow::Run(Sources sources) {
  // Cleared before the presenter exists, because End may set it as early as OnInitDialog.
  m_ended = false;
  m_presenter = std::make_unique<CProgramListDlg>(
      ProgramListPorts{*this, m_messages, sources.help, sources.file, sources.badShortcuts,
                       std::move(sources.resolve), std::move(sources.scanFolders),
                       [](unsigned id) { return ui::ResourceString(id); }},
      m_search != nullptr);
  setWindowModality(Qt::WindowModal);
  // Puts the centres together. With the parent's centre at (800, 500) and this window 640 by 420,
  // rect().center() is (319, 209), so it moves to (481, 291).
  if (parentWidget()) move(parentWidget()->frameGeometry().center() - rect().center());
  show();
  // Showing the list window could cover the search window, so that one is brought back to the
  // front.
  if (m_search) m_search->raise();
  m_presenter->OnInitDialog();
  // If OnInitDialog already ended the dialog, its finished signal is past; the flag makes this
  // return at once instead of waiting for good.
  RunUntilFinished(*this, m_ended);
  // End is called from within the presenter, so the presenter is released here, after its calls
  // have returned, and not in End.
  m_presenter.reset();
  hide();
  return m_result;
}

ProgramListWidget& ProgramListWindow::Widget(ProgramListSide side) const {
  return side == ProgramListSide::Found ? *m_found : *m_accelerated;
}

void ProgramListWindow::InsertItem(ProgramListSide side, int index, const ProgramItem& item) {
  // The tree takes ownership of the row on insertion; DeleteItem takes it back out and deletes it.
  auto* row = new QTreeWidgetItem({ui::ToQString(item.text)});
  row->setIcon(0, ItemIcon(item));
  Widget(side).insertTopLevelItem(index, row);
}

// takeTopLevelItem returns null for an index out of range, and deleting null does nothing.
void ProgramListWindow::DeleteItem(ProgramListSide side, int index) { delete Widget(side).takeTopLevelItem(index); }

// The search window is optional; without one, this and HideSearchWindow do nothing.
void ProgramListWindow::SetSearchProgress(int position) {
  if (m_search) m_search->SetProgress(position);
}

void ProgramListWindow::HideSearchWindow() {
  if (m_search) m_search->hide();
}

// Keeps the windows responsive during long work. Clicks are handled too, so "Cancel" can call the
// presenter while it is still inside the call that led here.
void ProgramListWindow::DispatchWaitingMessages() { QApplication::processEvents(); }

void ProgramListWindow::End(int result) {
  // The flag and result are set before done, which hides the dialog and emits the signal that ends
  // Run's loop.
  m_ended = true;
  m_result = result;
  done(result);
}

// The base version is not called, so the dialog stays open unless the presenter answers with End.
void ProgramListWindow::reject() {
  // Escape and the close box answer as "Cancel" does.
  if (m_presenter) m_presenter->OnCancel();
}

int RunProgramListDialog(QWidget* parent) {
  AppSearchWindow search(parent);
  search.show();
  DataFolderApplicationList file;
  ui::BrowserHelpOpener help;
  // The resolver and the dialog are both given the result of ProcessBadShortcuts, so they work on
  // the same record of bad shortcuts.
  ProgramResolveContext context{PathSearchFolders(), ApplicationFolders(), &ProcessBadShortcuts()};
  // Declared last because it uses the search window, file and help objects above; locals are
  // destroyed in reverse order, so it goes first.
  ProgramListWindow window(QApplication::activeWindow() ? QApplication::activeWindow() : parent, &search);
  // The resolver holds its own copy of the context, so it does not depend on this function's
  // local.
  return window.Run({file, ProcessBadShortcuts(),
                     [context](std::u16string_view path, ResolvedProgram* out) {
                       return ResolveProgram(path, context, out);
                     },
                     ApplicationFolders(), help});
}

}  // namespace zv
