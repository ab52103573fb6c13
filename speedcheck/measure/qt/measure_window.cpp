/*
 * Builds the main window in code and links it to its presenter. Button clicks go to the presenter,
 * which reads and writes the controls back through the MainDlgView methods. The path label and the
 * passes field are themselves the store for their values. The field and the scroll bar beside it
 * mirror each other, with signals blocked where an update would bounce back.
 */
#include "speedcheck/measure/qt/measure_window.h"

#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zv::measure {

namespace {

QPushButton* Button(QWidget* parent, const char* text, int id) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  // The control's id becomes its object name, by which it can be looked up.
  button->setObjectName(QString::number(id));
  return button;
}

}  // namespace

MeasureWindow::MeasureWindow(MeasureDriver& driver, MeasureSystem& system, LaunchFactory makeLaunch,
                             std::string fileFolder, ui::MessageBoxPort* messages, ui::FileDialogPort* files)
    : m_ownMessages(this), m_ownFiles(this) {
  setWindowTitle(QStringLiteral("Zenvaro Speed Check"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Application Load Test"), this);
  auto* inside = new QVBoxLayout(group);
  inside->addWidget(new QLabel(QStringLiteral("Select application to test:"), group));

  auto* pathRow = new QHBoxLayout;
  m_path = new QLabel(group);
  m_path->setObjectName(QString::number(IDC_APPLICATION_PATH));
  m_path->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  m_path->setMinimumWidth(360);
  m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* browse = Button(group, "&Browse...", IDC_BROWSE);
  // A push button in a dialog becomes the default while it has the focus. Turned off here and on
  // "Exit", so that Enter starts the check.
  browse->setAutoDefault(false);
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(browse);
  inside->addLayout(pathRow);

  auto* passRow = new QHBoxLayout;
  auto* run = new QLabel(QStringLiteral("&Run"), group);
  m_passes = new QLineEdit(group);
  m_passes->setObjectName(QString::number(IDC_PASSES));
  m_passes->setFixedWidth(48);
  run->setBuddy(m_passes);
  // The up-down control: its upper arrow counts up, as a spin button's does.
  m_spin = new QScrollBar(Qt::Vertical, group);
  m_spin->setObjectName(QString::number(IDC_PASSES_SPIN));
  m_spin->setInvertedAppearance(true);
  m_spin->setInvertedControls(true);
  m_spin->setFixedHeight(m_passes->sizeHint().height());
  passRow->addWidget(run);
  passRow->addWidget(m_passes);
  passRow->addWidget(m_spin);
  passRow->addWidget(new QLabel(QStringLiteral("times"), group));
  passRow->addStretch();
  inside->addLayout(passRow);
  layout->addWidget(group);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* start = Button(this, "&Start Speed Check", IDC_START);
  start->setDefault(true);
  auto* exit = Button(this, "E&xit", IDC_EXIT);
  exit->setAutoDefault(false);
  buttons->addWidget(start);
  buttons->addWidget(exit);
  layout->addLayout(buttons);
  // Ties the window to the layout's preferred size; the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // setText does not emit textEdited, so this does not come back through the handler below.
  connect(m_spin, &QScrollBar::valueChanged, this, [this](int value) { m_passes->setText(QString::number(value)); });
  connect(m_passes, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool number = false;
    const int value = text.toInt(&number);
    // Without the blocker the scroll bar would overwrite the typing: 500 is held at 128 there, and
    // valueChanged would put 128 into the field. Text that is not a number leaves the bar where it
    // was.
    const QSignalBlocker quiet(m_spin);
    if (number) m_spin->setValue(value);
  });
  connect(browse, &QPushButton::clicked, this, [this] { m_presenter->BrowseApplication(); });
  connect(start, &QPushButton::clicked, this, [this] { m_presenter->RunSpeedCheck(); });
  connect(exit, &QPushButton::clicked, this, [this] { m_presenter->Exit(); });

  // Message and file dialogs passed in by the caller take the place of the window's own. A null
  // pointer selects the own ones, which outlive the presenter because they are declared before it.
  // Launch dialogs get this window as their parent.
  m_presenter = std::make_unique<CMainDlg>(MainDlgPorts{
      *this, driver, system, messages ? *messages : m_ownMessages, files ? *files : m_ownFiles,
      [this, makeLaunch = std::move(makeLaunch)] { return makeLaunch(this); },
      [](UINT id) { return ui::ResourceString(id); }, std::move(fileFolder)});
}

MeasureWindow::~MeasureWindow() = default;

void MeasureWindow::Open() {
  m_presenter->InitMainDialog();
  show();
}

void MeasureWindow::Centre() {
  // Before the first show the size is not yet the layout's, and the centring below depends on it.
  adjustSize();
  // On a 1920 x 1080 area at the origin, a 400 x 200 window goes to 959 - 199 = 760 and 539 - 99 =
  // 440.
  move(screen()->availableGeometry().center() - rect().center());
}

void MeasureWindow::SetApplicationPath(const std::u16string& path) { m_path->setText(ui::ToQString(path)); }

std::u16string MeasureWindow::ApplicationPath() const { return ui::FromQString(m_path->text()); }

void MeasureWindow::SetPassRange(int low, int high) {
  // A new range can move the value, as from 0 to 1, and the signal would then write that number
  // into the passes field.
  const QSignalBlocker quiet(m_spin);
  m_spin->setRange(low, high);
}

void MeasureWindow::SetPassesText(const std::u16string& text) {
  m_passes->setText(ui::ToQString(text));
  // Sent by hand because setText does not emit it; this carries the number to the scroll bar.
  emit m_passes->textEdited(m_passes->text());
}

std::u16string MeasureWindow::PassesText() const { return ui::FromQString(m_passes->text()); }

void MeasureWindow::End(int exitCode) {
  done(exitCode);
  // Closing the dialog alone need not end the event loop, so the loop is told to return the same
  // code.
  QCoreApplication::exit(exitCode);
}

// Escape and the title bar's close button arrive here, so they leave with the same exit code as
// "Exit".
void MeasureWindow::reject() { m_presenter->Exit(); }

}  // namespace zv::measure
