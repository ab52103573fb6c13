/*
 * Builds the device configuration dialog from Qt widgets and lets a presenter drive it through the
 * view interface. Input travels from a widget's signal to a presenter method, and the presenter
 * answers through the setters here; those for the lists, the slider and the size block the
 * widget's signals, so a change made by the program is not taken for input. Widgets carry their
 * numeric control id as object name, and the id-based methods find them by it. Run shows the
 * window, starts the presenter and waits until End has set the flag. RunDeviceConfigDialog
 * supplies the services and copies the presenter's lists out before the window is destroyed.
 */
#include "controlpanel/qt/conf_dev_dlg_window.h"

#include "controlpanel/conf_dev_system.h"
#include "controlpanel/device_images.h"
#include "controlpanel/qt/alloc_dlg_window.h"
#include "controlpanel/qt/device_images.h"
#include "controlpanel/qt/modal_loop.h"
#include "ui/qt/gradient_slider.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zv {

namespace {

constexpr int DEVICE_ICON = 32;
constexpr int LOCATION_ICON = 16;
constexpr int DESCRIPTION_ICON = 64;

// The decimal id becomes the object name, which is the key that Control searches for. Returning
// the widget with its own type lets creation and naming share one expression, even in the
// constructor's initialiser list.
template <class Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

QLabel* Label(QWidget* parent, int id, const QString& text) { return Named(new QLabel(text, parent), id); }

}  // namespace

// The order matters here: the widgets come first, then the presenter that works on them, then the
// connections whose handlers refer to the presenter.
ConfDevDlgWindow::ConfDevDlgWindow(QWidget* parent, Services services)
    : QDialog(parent),
      m_devices(Named(new QListWidget(this), IDC_CONF_DEVICES)),
      m_locations(Named(new QComboBox(this), IDC_CONF_LOCATION)),
      m_slider(Named(new ui::CXSliderCtrl(this), IDC_CONF_SLIDER)),
      m_size(Named(new QSpinBox(this), IDC_CONF_SIZE)),
      m_descriptionIcon(Label(this, IDC_CONF_DESCRIPTION_ICON, {})),
      m_messages(this) {
  setWindowTitle(QStringLiteral("Configure devices"));
  setWindowIcon(cp::DeviceIcon(IMAGE_PROGRAM, 0, DEVICE_ICON));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  // Icon mode would by default let the user drag items about; static movement pins them, and the
  // adjust mode lays them out again when the list is resized.
  m_devices->setViewMode(QListView::IconMode);
  m_devices->setIconSize(QSize(DEVICE_ICON, DEVICE_ICON));
  m_devices->setMovement(QListView::Static);
  m_devices->setResizeMode(QListView::Adjust);
  m_devices->setWordWrap(true);
  m_devices->setGridSize(QSize(96, 72));
  m_devices->setSelectionMode(QAbstractItemView::SingleSelection);
  m_devices->setFixedWidth(220);
  m_locations->setIconSize(QSize(LOCATION_ICON, LOCATION_ICON));
  m_slider->setOrientation(Qt::Horizontal);
  m_slider->setTickPosition(QSlider::TicksBelow);
  m_slider->setMinimumWidth(300);
  m_size->setMinimumWidth(80);
  m_descriptionIcon->setFixedSize(DESCRIPTION_ICON, DESCRIPTION_ICON);

  // The check boxes and most labels are kept in local variables only. The dialog owns them as
  // their parent, and later calls reach them by id.
  auto* use = Named(new QCheckBox(QStringLiteral(" &Use this device for caching"), this), IDC_CONF_USE);
  auto* option = Named(new QCheckBox(QStringLiteral("&Enable use of hidden system memory"), this), IDC_CONF_OPTION);
  auto* locationLabel = Label(this, IDC_CONF_LOCATION_LABEL, QStringLiteral("Cache file &location:"));
  // The buddy receives the focus when the label's underlined letter is pressed, since a label
  // cannot take it itself.
  locationLabel->setBuddy(m_locations);
  auto* sizeLabel = Label(this, IDC_CONF_SIZE_LABEL, QStringLiteral("Select the cache &size:"));
  sizeLabel->setBuddy(m_size);
  auto* free = Label(this, IDC_CONF_FREE_SPACE, {});
  auto* speed = Label(this, IDC_CONF_SPEED, {});
  speed->setAlignment(Qt::AlignHCenter);
  auto* description = Label(this, IDC_CONF_DESCRIPTION, {});
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description->setMinimumHeight(150);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(m_size);
  sizeRow->addWidget(Label(this, IDC_CONF_MB, QStringLiteral("MB")));
  sizeRow->addSpacing(12);
  sizeRow->addWidget(free, 1);

  auto* descriptionRow = new QHBoxLayout;
  auto* iconColumn = new QVBoxLayout;
  iconColumn->addWidget(m_descriptionIcon, 0, Qt::AlignHCenter);
  iconColumn->addWidget(speed);
  iconColumn->addStretch();
  descriptionRow->addLayout(iconColumn);
  descriptionRow->addWidget(description, 1);

  auto* settings = new QVBoxLayout;
  settings->addWidget(use);
  settings->addSpacing(6);
  settings->addWidget(locationLabel);
  settings->addWidget(m_locations);
  settings->addSpacing(6);
  settings->addWidget(sizeLabel);
  settings->addWidget(m_slider);
  settings->addLayout(sizeRow);
  settings->addWidget(option);
  settings->addSpacing(6);
  settings->addLayout(descriptionRow, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(m_devices);
  top->addLayout(settings, 1);

  auto* buttons = new QHBoxLayout;
  auto* help = Named(new QPushButton(QStringLiteral("&Help"), this), IDC_CONF_HELP);
  auto* wizard = Named(new QPushButton(QStringLiteral("Autoconfi&guration..."), this), IDC_CONF_AUTOCONFIGURATION);
  auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), ID_OK);
  auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), ID_CANCEL);
  auto* apply = Named(new QPushButton(QStringLiteral("&Apply"), this), IDC_CONF_APPLY);
  // Enter presses OK unless another push button has the focus, because buttons in a dialog become
  // the default while focused.
  ok->setDefault(true);
  buttons->addWidget(help);
  buttons->addWidget(wizard);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(apply);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  setMinimumSize(680, 420);

  // The window passes itself as the view, so its widgets must exist by now. Services holds
  // references, so taking it by value copies none of the objects behind it, and they must outlive
  // the window.
  m_presenter = std::make_unique<CConfDevDlg>(CConfDevDlg::Ports{
      *this, m_messages, services.Help, m_poster, services.System, services.Probes, services.Allocation,
      services.Wizard, [](unsigned id) { return ui::ResourceString(id); }, services.HiddenMemoryAvailable});
  // The handlers below capture the presenter object itself, not the smart pointer, so m_presenter
  // must not be replaced while the connections exist.
  CConfDevDlg& presenter = *m_presenter;

  connect(m_devices, &QListWidget::itemSelectionChanged, this, [&presenter] { presenter.OnDeviceSelected(); });
  connect(m_locations, &QComboBox::currentIndexChanged, this, [&presenter] { presenter.OnLocationSelected(); });
  connect(m_size, &QSpinBox::valueChanged, this, [&presenter] { presenter.OnSizeEdited(); });
  connect(m_slider, &QSlider::valueChanged, this, [&presenter] { presenter.OnSliderMoved(); });
  // The clicked signal is not emitted by setChecked, so SetChecked can change a box without a
  // signal blocker and without calling back into the presenter.
  connect(use, &QCheckBox::clicked, this, [&presenter] { presenter.OnUseClicked(); });
  connect(option, &QCheckBox::clicked, this, [&presenter] { presenter.OnOptionClicked(); });
  connect(help, &QPushButton::clicked, this, [&presenter] { presenter.OnHelp(); });
  connect(wizard, &QPushButton::clicked, this, [&presenter] { presenter.OnAutoconfiguration(); });
  connect(ok, &QPushButton::clicked, this, [&presenter] { presenter.OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [&presenter] { presenter.OnCancel(); });
  connect(apply, &QPushButton::clicked, this, [&presenter] { presenter.OnApply(); });
}

// The child widgets are still alive here, as the QWidget base deletes them only after this body
// and the members are done.
ConfDevDlgWindow::~ConfDevDlgWindow() {
  m_presenter.reset();  // its measurement ends before the poster goes
}

// The flag is cleared before OnInitDialog, so a presenter that ends the dialog while initialising
// is not forgotten. The result keeps its initial ID_CANCEL until End replaces it.
int ConfDevDlgWindow::Run() {
  m_ended = false;
  setWindowModality(Qt::ApplicationModal);
  show();
  m_presenter->OnInitDialog();
  RunUntilFinished(*this, m_ended);
  hide();
  return m_result;
}

// QDialog calls this for Esc and the close box. The presenter decides what happens, and the window
// closes only if it calls End; that uses done, which does not come back here.
void ConfDevDlgWindow::reject() { m_presenter->OnCancel(); }

// Searches all descendants and gives null for an unknown id, which the callers have to allow for.
QWidget* ConfDevDlgWindow::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

// The size is settled first because the position depends on it. For an owner 800 wide at x = 100
// the centre is 499, and a dialog 680 wide has its own centre at 339, so it moves to x = 160 with
// 60 left on both sides. Without an owner it uses the screen's available area.
void ConfDevDlgWindow::CentreOnOwner() {
  adjustSize();
  const QRect area = parentWidget() ? parentWidget()->frameGeometry() : screen()->availableGeometry();
  move(area.center() - rect().center());
}

// The items and m_deviceImages are emptied together, since entry i of the vector describes row i
// of the list.
void ConfDevDlgWindow::ClearDevices() {
  const QSignalBlocker block(m_devices);
  m_devices->clear();
  m_deviceImages.clear();
}

// The item is created without a parent so that it enters the list only under the blocker; addItem
// then takes ownership. The vector grows by one entry in the same call to stay in step with the
// rows.
void ConfDevDlgWindow::AppendDevice(std::u16string_view text, int image, int overlay) {
  auto* item = new QListWidgetItem(cp::DeviceIcon(image, overlay, DEVICE_ICON), ui::ToQString(text));
  item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
  const QSignalBlocker block(m_devices);
  m_devices->addItem(item);
  m_deviceImages.emplace_back(image, overlay);
}

// An index outside the list gives no item and is ignored, so the lookup in the vector cannot throw
// while both are in step. The icon is one flat picture, so a new badge means drawing it again from
// the remembered image.
void ConfDevDlgWindow::SetDeviceOverlay(int index, int overlay) {
  QListWidgetItem* item = m_devices->item(index);
  if (!item) return;
  auto& [image, shown] = m_deviceImages.at(static_cast<std::size_t>(index));
  shown = overlay;
  item->setIcon(cp::DeviceIcon(image, overlay, DEVICE_ICON));
}

// Reads the selection rather than the current row, because Qt can have a current item that is not
// selected. The result is -1 when nothing is selected.
int ConfDevDlgWindow::SelectedDevice() const {
  const QList<QListWidgetItem*> selected = m_devices->selectedItems();
  return selected.isEmpty() ? -1 : m_devices->row(selected.front());
}

void ConfDevDlgWindow::SelectDevice(int index) {
  // Only the list widget is silenced. Its selection model still informs the view, so the highlight
  // moves although the presenter hears nothing.
  const QSignalBlocker block(m_devices);
  m_devices->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void ConfDevDlgWindow::ClearLocations() {
  // Clearing sets the current index to -1, which would otherwise reach the presenter as a choice
  // of location.
  const QSignalBlocker block(m_locations);
  m_locations->clear();
}

void ConfDevDlgWindow::AppendLocation(std::u16string_view text, int image) {
  // The first entry added to an empty combo box becomes current by itself, which would signal a
  // selection the user never made.
  const QSignalBlocker block(m_locations);
  m_locations->addItem(cp::DeviceIcon(image, 0, LOCATION_ICON), ui::ToQString(text));
}

int ConfDevDlgWindow::SelectedLocation() const { return m_locations->currentIndex(); }

// An index of -1 leaves the box without a choice, and SelectedLocation then reports -1 as well.
void ConfDevDlgWindow::SelectLocation(int index) {
  const QSignalBlocker block(m_locations);
  m_locations->setCurrentIndex(index);
}

// Check boxes count as buttons here. The text comes back with its ampersand marks, and an unknown
// id or another kind of control gives an empty string.
std::u16string ConfDevDlgWindow::ControlText(int id) const {
  const QWidget* control = Control(id);
  if (const auto* label = qobject_cast<const QLabel*>(control)) return ui::FromQString(label->text());
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return ui::FromQString(button->text());
  return {};
}

void ConfDevDlgWindow::SetControlText(int id, std::u16string_view text) {
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control)) label->setText(ui::ToQString(text));
  else if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(ui::ToQString(text));
}

// A missing control, or one that is not a button, reads as unchecked.
bool ConfDevDlgWindow::IsChecked(int id) const {
  const auto* button = qobject_cast<const QAbstractButton*>(Control(id));
  return button && button->isChecked();
}

void ConfDevDlgWindow::SetChecked(int id, bool checked) {
  if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

void ConfDevDlgWindow::EnableControl(int id, bool enable) {
  if (QWidget* control = Control(id)) control->setEnabled(enable);
}

void ConfDevDlgWindow::ShowControl(int id, bool show) {
  if (QWidget* control = Control(id)) control->setVisible(show);
}

void ConfDevDlgWindow::SetDescriptionImage(int image) {
  m_descriptionIcon->setPixmap(cp::DeviceImage(image, DESCRIPTION_ICON));
}

// The first argument is the highest position, not a count: 10 and 2 give positions 0 to 10 with a
// tick at every second one, and Page Up or Page Down moves by one tick. Qt pulls the current value
// into the new range, and the blocker keeps that silent.
void ConfDevDlgWindow::SetSliderRange(int positions, int tickEvery) {
  const QSignalBlocker block(m_slider);
  m_slider->setRange(0, positions);
  m_slider->setTickInterval(tickEvery);
  m_slider->setPageStep(tickEvery);
  m_slider->update();
}

int ConfDevDlgWindow::SliderPosition() const { return m_slider->value(); }

// Without the blocker the new value would return to the presenter as OnSliderMoved.
void ConfDevDlgWindow::SetSliderPosition(int position) {
  const QSignalBlocker block(m_slider);
  m_slider->setValue(position);
}

void ConfDevDlgWindow::ClearSliderStops() {
  m_slider->ClearStops();
  m_slider->update();
}

void ConfDevDlgWindow::AddSliderStop(ui::Colour colour, int percent) {
  m_slider->AddStop(colour, percent);
  // Qt merges pending updates, so adding several stops in a row normally costs a single repaint.
  m_slider->update();
}

// A value outside the new limits is moved to the nearest one without a signal: with 64 to 4096, a
// value of 32 becomes 64. The presenter has to read SizeValue to learn of it.
void ConfDevDlgWindow::SetSizeRange(int low, int high) {
  const QSignalBlocker block(m_size);
  m_size->setRange(low, high);
}

int ConfDevDlgWindow::SizeValue() const { return m_size->value(); }

// The value is clamped to the current limits, so a new range has to be set before a value that
// lies outside the old one.
void ConfDevDlgWindow::SetSizeValue(int megabytes) {
  const QSignalBlocker block(m_size);
  m_size->setValue(megabytes);
}

// Hiding leaves m_ended and the result alone, so this does not count as ending the dialog and
// ShowDialog can bring it back.
void ConfDevDlgWindow::HideDialog() { hide(); }

void ConfDevDlgWindow::ShowDialog() { show(); }

// The flag and the result are set before done, because done hides the window and emits signals
// whose receivers should find the final state.
void ConfDevDlgWindow::End(int result) {
  m_ended = true;
  m_result = result;
  done(result);
}

// The owner is read at the time of the call, so it can be filled in after the runner has been
// handed to the window.
void QtCacheAllocationRunner::Run(const DeviceList& wanted, const DeviceList& inForce) {
  RunAllocationDialog(owner, wanted, inForce);
}

// The services are declared before the window and so are destroyed after it. The outcome takes its
// values from the presenter while the window still exists, and it is filled in after a cancel too,
// so callers must look at the result.
DeviceConfigOutcome RunDeviceConfigDialog(QWidget* parent, DeviceConfigWizard& wizard) {
  SystemDeviceConfig system;
  DriverDeviceProbes probes;
  QtCacheAllocationRunner allocation;
  ui::BrowserHelpOpener help;
  ConfDevDlgWindow window(parent, {system, probes, allocation, wizard, help, HiddenMemoryAvailableFlag()});
  // The window needs the runner to be constructed and the runner needs the window as owner, so
  // this link is closed afterwards.
  allocation.owner = &window;
  DeviceConfigOutcome outcome;
  outcome.result = window.Run();
  outcome.edited = window.Presenter().Edited();
  outcome.current = window.Presenter().Current();
  outcome.configured = window.Presenter().Configured();
  return outcome;
}

}  // namespace zv
