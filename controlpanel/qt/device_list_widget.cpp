/*
 * Shows the cache devices in a list beside a panel with details of one device. Calls from outside
 * fill both parts, and a change of selection goes out through a single handler. Each item stores
 * its image and overlay numbers, from which Redraw makes the icon, so either can change without
 * the other. Labels are found by their control id, held as object name.
 */
#include "controlpanel/qt/device_list_widget.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "controlpanel/qt/device_images.h"
#include "ui/qt/qt_text.h"

namespace zv::cp {

namespace {

constexpr int LIST_ICON = 32;
constexpr int DETAILS_ICON = 48;
// The icon is a flat picture from which the numbers cannot be read back, so the item keeps them
// under these two roles.
constexpr int IMAGE_ROLE = Qt::UserRole;
constexpr int OVERLAY_ROLE = Qt::UserRole + 1;

QString Id(int id) { return QString::number(id); }

// The dash stands until SetControlText supplies a value; the object name is what that method looks
// for.
QLabel* Value(int id, QWidget* parent) {
  auto* label = new QLabel(QStringLiteral("-"), parent);
  label->setObjectName(Id(id));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long name or warning takes another line instead of widening the panel.
  label->setWordWrap(true);
  return label;
}

}  // namespace

DeviceListWidget::DeviceListWidget(QWidget* parent) : QWidget(parent) {
  m_list = new QListWidget(this);
  m_list->setObjectName(Id(IDC_DEVICE_LIST));
  m_list->setIconSize(QSize(LIST_ICON, LIST_ICON));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setMinimumWidth(220);

  m_picture = new QLabel(this);
  m_picture->setObjectName(Id(IDC_DEVICE_ICON));
  m_picture->setFixedSize(DETAILS_ICON, DETAILS_ICON);
  auto* title = Value(IDC_DEVICE_TITLE, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* facts = new QFormLayout;
  facts->addRow(QStringLiteral("Drive:"), title);
  facts->addRow(QStringLiteral("Allocated size:"), Value(IDC_DEVICE_CACHE_SIZE, this));
  facts->addRow(QStringLiteral("Cache fill:"), Value(IDC_DEVICE_FILL_LEVEL, this));
  facts->addRow(QStringLiteral("Random read speed:"), Value(IDC_DEVICE_READ_SPEED, this));
  auto* details = new QWidget(this);
  auto* detailsLayout = new QVBoxLayout(details);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  detailsLayout->addWidget(m_picture);
  detailsLayout->addLayout(facts);
  detailsLayout->addStretch(1);

  // The width is shared in a fixed proportion, so the list does not move as the details' texts change.
  m_list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* layout = new QHBoxLayout(this);
  // With their size hints ignored, the stretch factors decide: of 1000 pixels the list gets about
  // 400 and the details 600, less margins and spacing. The list does not shrink below its minimum
  // of 220.
  layout->addWidget(m_list, 2);
  layout->addWidget(details, 3);

  // The handler is looked up when the signal arrives, so it can be set after construction, and
  // changes before that are dropped.
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
    if (m_onSelection) m_onSelection();
  });
}

void DeviceListWidget::SetSelectionHandler(std::function<void()> handler) { m_onSelection = std::move(handler); }

void DeviceListWidget::AppendItem(std::u16string_view text, int image, int overlay) {
  // Giving the list as parent appends the item at once, so it is the last row when Redraw is
  // called.
  auto* item = new QListWidgetItem(ui::ToQString(text), m_list);
  item->setData(IMAGE_ROLE, image);
  item->setData(OVERLAY_ROLE, overlay);
  Redraw(m_list->count() - 1);
}

// The overlay is left as stored, so the badge survives a new text or image. An index outside the
// list is ignored.
void DeviceListWidget::SetItem(int index, std::u16string_view text, int image) {
  QListWidgetItem* item = m_list->item(index);
  if (!item) return;
  item->setText(ui::ToQString(text));
  item->setData(IMAGE_ROLE, image);
  Redraw(index);
}

void DeviceListWidget::SetItemOverlay(int index, int overlay) {
  QListWidgetItem* item = m_list->item(index);
  if (!item) return;
  item->setData(OVERLAY_ROLE, overlay);
  Redraw(index);
}

// There is no check for a missing item, so callers must pass a row that exists.
void DeviceListWidget::Redraw(int index) {
  QListWidgetItem* item = m_list->item(index);
  item->setIcon(DeviceIcon(item->data(IMAGE_ROLE).toInt(), item->data(OVERLAY_ROLE).toInt(), LIST_ICON));
}

// Taking the item out hands its ownership to the caller, hence the delete; for an invalid index it
// is null and nothing happens. Later rows move up by one.
void DeviceListWidget::DeleteItem(int index) { delete m_list->takeItem(index); }

int DeviceListWidget::SelectedItem() const {
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  return selected.isEmpty() ? -1 : m_list->row(selected.front());
}

// Signals are not blocked, so a selection made by the program reaches the handler just as a user's
// does.
void DeviceListWidget::SelectItem(int index) { m_list->setCurrentRow(index); }

void DeviceListWidget::EnableControl(int id, bool enable) {
  if (auto* control = window()->findChild<QWidget*>(Id(id))) control->setEnabled(enable);
}

// Unlike EnableControl, this searches only inside this widget and only among labels; other ids are
// ignored.
void DeviceListWidget::SetControlText(int id, std::u16string_view text) {
  if (auto* label = findChild<QLabel*>(Id(id))) label->setText(ui::ToQString(text));
}

void DeviceListWidget::SetDetailsImage(int image) { m_picture->setPixmap(DeviceImage(image, DETAILS_ICON)); }

void DeviceListWidget::SetLowSpeedWarning(bool on) {
  if (auto* label = findChild<QLabel*>(Id(IDC_DEVICE_READ_SPEED)))
    label->setStyleSheet(on ? QStringLiteral("color: #8b0000;") : QString());
}

}  // namespace zv::cp
