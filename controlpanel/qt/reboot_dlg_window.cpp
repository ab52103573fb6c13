/*
 * Draws the restart prompt and hands its input to a CRebootDlg, which gets this window as its view
 * and the restart request as a function. Both buttons, Escape and the close box reach the
 * presenter, the last three through reject. Run lets the presenter initialise before the modal
 * loop starts.
 */
#include "controlpanel/qt/reboot_dlg_window.h"

#include "ui/message_box.h"
#include "ui/qt/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zv {

namespace {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

}  // namespace

RebootDlgWindow::RebootDlgWindow(QWidget* parent, std::function<bool()> requestRestart) : QDialog(parent) {
  setWindowTitle(ui::ToQString(ui::kControlPanelCaption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QStringLiteral("Your computer must be restarted in order to complete the installation of Zenvaro."), this);
  text->setWordWrap(true);
  text->setMinimumWidth(320);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* reboot = new QPushButton(QStringLiteral("Reboot now"), this);
  reboot->setObjectName(QString::number(IDOK));
  // Without this the button would become the default on gaining focus, and Enter would then
  // restart the computer.
  reboot->setAutoDefault(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  cancel->setDefault(true);
  buttons->addWidget(reboot);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(reboot, &QPushButton::clicked, this, [this] { m_presenter->OnRebootNow(); });
  connect(cancel, &QPushButton::clicked, this, &RebootDlgWindow::reject);
  m_presenter = std::make_unique<CRebootDlg>(RebootDlgPorts{*this, std::move(requestRestart)});
}

RebootDlgWindow::~RebootDlgWindow() = default;

int RebootDlgWindow::Run() {
  m_presenter->OnInitDialog();
  return exec();
}

void RebootDlgWindow::CentreOnScreen() {
  adjustSize();
  move(screen()->availableGeometry().center() - rect().center());
}

// done makes exec return `result`; it does not call reject, so ending from OnCancel cannot loop
// back into the presenter.
void RebootDlgWindow::End(int result) { done(result); }

void RebootDlgWindow::reject() { m_presenter->OnCancel(); }

int RunRebootDialog(QWidget* parent) {
  RebootDlgWindow window(parent, RequestSystemRestart);
  return window.Run();
}

}  // namespace zv
