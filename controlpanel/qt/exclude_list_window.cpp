/*
 * Shows the exclude list in an editable list widget and passes button clicks, finished edits and
 * Esc to a presenter, which changes the list through the methods here. Icons are kept in a
 * separate store and referred to by index. The presenter is started by the first show event, once
 * the window is fully built, and it closes the dialog through End. RunExcludeListDialog ties the
 * window to the list file and the folder picker for one modal run.
 */
#include "controlpanel/qt/exclude_list_window.h"

#include "controlpanel/exclude_list_file.h"
#include "controlpanel/qt/centre_window.h"
#include "controlpanel/qt/exclude_folder_picker.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

#include <QAbstractItemDelegate>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace zv {

// The index is the icon's position in the store, so the first one kept gets 0. Indexes stay valid
// because icons are only appended here; a null icon takes no place.
std::optional<int> QtFileIcons::Keep(const QIcon& icon) {
  if (icon.isNull()) return std::nullopt;
  m_icons.push_back(icon);
  return static_cast<int>(m_icons.size() - 1);
}

// By kind, only the name counts, so a mask such as *.mp3 gets an icon although no such file
// exists. Otherwise the path must exist, or there is no icon.
std::optional<int> QtFileIcons::SmallIconIndex(const std::u16string& path, bool byKind) {
  const QString name = ui::ToQString(path);
  if (!byKind) {
    const QFileInfo info(name);
    if (!info.exists()) return std::nullopt;
    return Keep(m_provider.icon(info));
  }
  // Matching by extension alone never opens the file.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  const QIcon fallback = m_provider.icon(QAbstractFileIconProvider::File);
  // The theme's icon for the exact type is tried first, then the one for its general group, then
  // the plain file icon.
  return Keep(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback)));
}

namespace {

QPushButton* Button(QWidget* parent, int id, const QString& text, const QRect& where) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(id));
  button->setGeometry(where);
  return button;
}

}  // namespace

// The presenter receives the window while it is still being constructed, so its OnInitDialog is
// left to showEvent.
ExcludeListWindow::ExcludeListWindow(QWidget* parent, ExcludeListFile& file, FolderPickerPort& folders)
    : QDialog(parent),
      m_list(new QListWidget(this)),
      m_messages(this),
      m_presenter({*this, m_messages, file, m_icons, folders, [](unsigned id) { return ui::ResourceString(id); },
                   [](const std::u16string& folder) { return win32::DrivePathOf(Utf16ToUtf8(folder)); }}) {
  setWindowTitle(QStringLiteral("Exclude List"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(480, 360);

  auto* group = new QGroupBox(QStringLiteral("Files/Locations to be excluded"), this);
  group->setObjectName(QString::number(IDC_EXCLUDE_GROUP));
  group->setGeometry(8, 8, 336, 222);
  m_list->setObjectName(QString::number(IDC_EXCLUDE_LIST));
  m_list->setGeometry(18, 30, 316, 190);
  // Several entries can be selected together, which is why SelectedItems returns a list.
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
  // The group box is a sibling created after the list and covers the same area, so without this it
  // would lie on top and take the mouse clicks.
  m_list->raise();

  const QString hint = QStringLiteral(
      "Select the files or locations to be excluded from caching by Zenvaro.\nAdd one or more locations or file "
      "masks (using the standard * and ? wild cards).\n\nExample: *.mp3");
  auto* text = new QLabel(hint, this);
  text->setObjectName(QString::number(IDC_EXCLUDE_HINT));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setGeometry(10, 238, 334, 110);

  auto* addFolder = Button(this, IDC_EXCLUDE_ADD_FOLDER, QStringLiteral("&Add folder..."), {354, 14, 110, 28});
  auto* addMask = Button(this, IDC_EXCLUDE_ADD_MASK, QStringLiteral("Add file &mask..."), {354, 48, 110, 28});
  auto* remove = Button(this, IDC_EXCLUDE_REMOVE, QStringLiteral("&Remove selected"), {354, 82, 110, 28});
  auto* ok = Button(this, IDC_EXCLUDE_OK, QStringLiteral("OK"), {354, 286, 110, 28});
  auto* cancel = Button(this, IDC_EXCLUDE_CANCEL, QStringLiteral("Cancel"), {354, 320, 110, 28});
  ok->setDefault(true);
  connect(addFolder, &QPushButton::clicked, this, [this] { m_presenter.OnAddFolder(); });
  connect(addMask, &QPushButton::clicked, this, [this] { m_presenter.OnAddMask(); });
  connect(remove, &QPushButton::clicked, this, [this] { m_presenter.OnRemoveSelected(); });
  connect(ok, &QPushButton::clicked, this, [this] { m_presenter.OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { m_presenter.OnCancel(); });
  // The presenter hears of an edit once the editor is gone, so it may delete the item.
  connect(m_list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
            // The row is read now, because the current row may have changed by the time the timer
            // fires.
            const int row = m_list->currentRow();
            const bool cancelled = hint == QAbstractItemDelegate::RevertModelCache;
            // A zero timer runs once control is back in the event loop. With the window as context
            // it is dropped if the window is destroyed first.
            QTimer::singleShot(0, this, [this, row, cancelled] {
              // The row may have been removed in the meantime. A cancelled edit is reported as no
              // text, which differs from an edit that left the text empty.
              if (row < 0 || row >= m_list->count()) return;
              m_presenter.OnEndLabelEdit(row, cancelled ? std::nullopt
                                                        : std::optional(ui::FromQString(m_list->item(row)->text())));
            });
          });

  using ui::AnchorEdge;
  // The anchors come last, when the controls have their ids and starting geometry.
  m_layout = std::make_unique<ui::LayoutMgr>(*this, true);
  for (const int id : {IDC_EXCLUDE_OK, IDC_EXCLUDE_CANCEL}) {
    m_layout->AnchorToClient(id, AnchorEdge::Right);
    m_layout->AnchorToClient(id, AnchorEdge::Bottom);
  }
  // Anchored on all four edges, the group and the list follow the window's size together, so the
  // list stays inside its frame.
  for (const int id : {IDC_EXCLUDE_GROUP, IDC_EXCLUDE_LIST})
    for (const AnchorEdge edge : {AnchorEdge::Left, AnchorEdge::Top, AnchorEdge::Right, AnchorEdge::Bottom})
      m_layout->AnchorToClient(id, edge);
  for (const AnchorEdge edge : {AnchorEdge::Left, AnchorEdge::Right, AnchorEdge::Bottom})
    m_layout->AnchorToClient(IDC_EXCLUDE_HINT, edge);
  for (const int id : {IDC_EXCLUDE_ADD_FOLDER, IDC_EXCLUDE_ADD_MASK, IDC_EXCLUDE_REMOVE}) {
    m_layout->AnchorToClient(id, AnchorEdge::Right);
    m_layout->AnchorToClient(id, AnchorEdge::Top);
  }
}

ExcludeListWindow::~ExcludeListWindow() = default;

// A window can be shown more than once, so the flag limits the presenter's initialisation to the
// first time.
void ExcludeListWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_started) return;
  m_started = true;
  m_presenter.OnInitDialog();
}

void ExcludeListWindow::CentreOnParent() {
  CentreOverParent(*this);
}

int ExcludeListWindow::ItemCount() { return m_list->count(); }

// The index must name an existing row, as a missing item is not checked for.
std::u16string ExcludeListWindow::ItemText(int index) { return ui::FromQString(m_list->item(index)->text()); }

int ExcludeListWindow::AppendItem(const std::u16string& text, std::optional<int> icon) {
  auto* item = new QListWidgetItem(ui::ToQString(text), m_list);
  // List items are not editable by default; without this flag neither the edit triggers nor
  // EditLabel would open an editor.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  if (icon) item->setIcon(m_icons.Icon(*icon));
  return m_list->count() - 1;
}

// Without an icon the item keeps the one it had. The index must name an existing row.
void ExcludeListWindow::SetItem(int index, const std::u16string& text, std::optional<int> icon) {
  QListWidgetItem* item = m_list->item(index);
  item->setText(ui::ToQString(text));
  if (icon) item->setIcon(m_icons.Icon(*icon));
}

// Later rows move up by one, so the order matters when removing several: once row 1 is gone, the
// former row 3 is row 2.
void ExcludeListWindow::DeleteItem(int index) { delete m_list->takeItem(index); }

// The rows come in the selection model's order, which need not be ascending. With a single column
// each selected row appears once.
std::vector<int> ExcludeListWindow::SelectedItems() {
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes()) rows.push_back(index.row());
  return rows;
}

void ExcludeListWindow::FocusList() { m_list->setFocus(); }

void ExcludeListWindow::EditLabel(int index) {
  // The handler for a closed editor takes its row from the current row, so the edited item has to
  // be made current first.
  m_list->setCurrentRow(index);
  m_list->editItem(m_list->item(index));
}

// One column without header: the list scrolls sideways for entries wider than itself.
void ExcludeListWindow::SizeColumnToContent() { m_list->doItemsLayout(); }

// Leaves the modal loop with this result. It does not pass through reject, so the presenter is not
// asked to cancel again.
void ExcludeListWindow::End(int result) { done(result); }

// Esc and the close box answer as Cancel does.
void ExcludeListWindow::reject() { m_presenter.OnCancel(); }

// The declaration order keeps references valid: the picker refers to the visibility rules and the
// dialog to the file and the picker, and destruction runs the other way round.
int RunExcludeListDialog(QWidget* parent) {
  DataFolderExcludeList file;
  const FolderVisibility visibility;
  FilteredFolderPicker picker(visibility);
  ExcludeListWindow dialog(parent, file, picker);
  return dialog.exec();
}

}  // namespace zv
