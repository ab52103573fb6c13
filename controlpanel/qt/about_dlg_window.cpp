/*
 * Shows the about box and leaves its decisions to a presenter. Run lets the presenter prepare the
 * window through the view methods and then enters the modal loop. The button, Esc and the close
 * box all report to OnCloseAbout with the state of Ctrl, and the box closes when the presenter
 * calls End.
 */
#include "controlpanel/qt/about_dlg_window.h"

#include "common/module_version.h"
#include "ui/qt/qt_text.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace zv {

namespace {

// IDOK and IDCANCEL tell the presenter how the box was closed; IDOK and the icon's id also serve
// as object names.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDI_PROGRAM_ICON = 191;

// As the last input event had it: the click or key that closes the box.
bool CtrlHeld() { return QApplication::keyboardModifiers().testFlag(Qt::ControlModifier); }

}  // namespace

AboutDlgWindow::AboutDlgWindow(QWidget* parent, std::function<bool(DWORD&, DWORD&)> readVersion,
                               std::function<void()> setDetailedTrace)
    : QDialog(parent), m_title(new QLabel(QStringLiteral("Zenvaro"), this)), m_version(new QLabel(this)) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName(QString::number(IDI_PROGRAM_ICON));
  // An application without an icon of its own gets the style's computer icon.
  const QIcon programIcon =
      qApp->windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : qApp->windowIcon();
  icon->setPixmap(programIcon.pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  m_title->setObjectName(QString::number(IDC_ABOUT_TITLE));
  layout->addWidget(m_title, 0, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Version:"), this), 1, 1);
  m_version->setObjectName(QString::number(IDC_ABOUT_VERSION));
  layout->addWidget(m_version, 1, 2);
  layout->setColumnStretch(2, 1);
  layout->setColumnMinimumWidth(2, 180);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  layout->addWidget(ok, 2, 0, 1, 3, Qt::AlignRight);
  // The lambda reads m_presenter at the click, so it may be connected before the presenter is
  // made.
  connect(ok, &QPushButton::clicked, this, [this] { m_presenter->OnCloseAbout(IDOK, CtrlHeld()); });
  // The layout keeps the dialog at its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_presenter = std::make_unique<CAboutDlg>(AboutDlgPorts{*this, std::move(readVersion), std::move(setDetailedTrace)});
}

AboutDlgWindow::~AboutDlgWindow() = default;

int AboutDlgWindow::Run() {
  // Runs before exec, so what the presenter sets is in place when the box appears.
  m_presenter->OnInitDialog();
  return exec();
}

void AboutDlgWindow::CentreOnParent() {
  // The size must be final before the middle is computed. A 200x100 window over a 400x300 parent
  // at (100,100) moves to (200,200).
  adjustSize();
  const QRect area = parentWidget() ? parentWidget()->frameGeometry() : screen()->availableGeometry();
  move(area.center() - rect().center());
}

void AboutDlgWindow::SetVersionText(const std::u16string& text) { m_version->setText(ui::ToQString(text)); }

// Qt weights run 1..1000 like the system's; the height grows by points.
void AboutDlgWindow::EnlargeTitleFont(int weight, int height) {
  QFont font = m_title->font();
  // Adding 300 to a weight of 400 gives 700, while 900 would stop at 1000.
  font.setWeight(static_cast<QFont::Weight>(std::min(1000, font.weight() + weight)));
  font.setPointSizeF(font.pointSizeF() + height);
  m_title->setFont(font);
  adjustSize();
}

// done() closes the box directly; reject() would only ask the presenter again.
void AboutDlgWindow::End(int result) { done(result); }

// Esc and the close box.
void AboutDlgWindow::reject() { m_presenter->OnCloseAbout(IDCANCEL, CtrlHeld()); }

// Esc closes the box with Ctrl held too.
void AboutDlgWindow::keyPressEvent(QKeyEvent* event) {
  // QDialog takes Esc as a cancel only without modifiers, so the key is caught here first.
  if (event->key() == Qt::Key_Escape) reject();
  else QDialog::keyPressEvent(event);
}

int RunAboutDialog(QWidget* parent) {
  AboutDlgWindow window(parent, GetModuleVersion, SetDriverDetailedTrace);
  return window.Run();
}

}  // namespace zv
