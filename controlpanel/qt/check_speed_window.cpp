/*
 * Runs one read-speed pass behind a small progress window and returns its figures. Run creates the
 * presenter, starts it and loops until End sets m_ended. Cancel, Esc and the close box all end up
 * in reject, which only asks the presenter to stop; the window stays up until the presenter calls
 * End.
 */
#include "controlpanel/qt/check_speed_window.h"

#include "controlpanel/check_speed_system.h"
#include "controlpanel/qt/centre_window.h"
#include "controlpanel/qt/modal_loop.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zv {

namespace {
constexpr int IDCANCEL = 2;
}  // namespace

CheckSpeedWindow::CheckSpeedWindow(QWidget* parent)
    : QDialog(parent), m_text(new QLabel(QStringLiteral("Initializing..."), this)), m_progress(new QProgressBar(this)) {
  setWindowTitle(QStringLiteral("Speed checking..."));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  m_text->setObjectName(QString::number(IDC_SPEED_TEXT));
  m_text->setMinimumWidth(320);
  layout->addWidget(m_text);
  m_progress->setObjectName(QString::number(IDC_SPEED_PROGRESS));
  m_progress->setTextVisible(false);
  layout->addWidget(m_progress);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  // reject is overridden here, so the button takes the same path as Esc and does not close the
  // dialog at once.
  connect(cancel, &QPushButton::clicked, this, &CheckSpeedWindow::reject);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

CheckSpeedWindow::~CheckSpeedWindow() = default;

SpeedPassResult CheckSpeedWindow::Run(ULONG requiredMask, std::vector<std::u16string>& files, DWORD openFlags,
                                      const std::u16string& caption, CheckSpeedSystem& system, SpeedReadApi& api) {
  // Reset so that the window can run another pass; a value left from the last one would make
  // reject ignore Cancel.
  m_ended = false;
  m_presenter = std::make_unique<CCheckSpeedDlg>(
      requiredMask, files,
      CCheckSpeedDlg::Ports{*this, m_poster, system, api, [](unsigned id) { return ui::ResourceString(id); }});
  // The flags and the caption are set before OnInitDialog, so the presenter has them when it
  // starts.
  m_presenter->OpenFlags = openFlags;
  m_presenter->Caption = caption;
  setWindowModality(Qt::WindowModal);
  show();
  m_presenter->OnInitDialog();
  RunUntilFinished(*this, m_ended);
  // The figures are copied out before the presenter that holds them is destroyed. A cancelled pass
  // returns its figures too, marked by the last field.
  const SpeedPassResult result{m_presenter->TotalBytes(), m_presenter->ElapsedMs(), m_presenter->Cancelled()};
  m_presenter.reset();
  hide();
  return result;
}

void CheckSpeedWindow::CentreOnParent() {
  adjustSize();
  CentreOverParent(*this);
}

void CheckSpeedWindow::SetText(const std::u16string& text) { m_text->setText(ui::ToQString(text)); }

void CheckSpeedWindow::SetProgressRange(int low, int high) { m_progress->setRange(low, high); }

void CheckSpeedWindow::SetProgress(int position) { m_progress->setValue(position); }

void CheckSpeedWindow::End(int result) {
  // Set before done(), so that a cancel or close arriving from here on no longer asks the
  // presenter to stop.
  m_ended = true;
  done(result);
}

// Esc and the Cancel button: the check stops at its next look and then ends the dialog itself.
void CheckSpeedWindow::reject() {
  // The base reject is not called, since it would hide the dialog while the check is still
  // running. Without a presenter, or after the end, the request is dropped.
  if (m_presenter && !m_ended) m_presenter->OnCancel();
}

void CheckSpeedWindow::closeEvent(QCloseEvent* event) {
  if (m_ended) return QDialog::closeEvent(event);
  // Ignoring the event keeps the window open; the close request becomes a cancel, and End closes
  // the window later.
  event->ignore();
  reject();
}

SpeedPassResult RunCheckSpeedDialog(QWidget* parent, ULONG requiredMask, std::vector<std::u16string>& files,
                                    DWORD openFlags, const std::u16string& caption) {
  // Both objects are declared before the window, because its presenter works with them by
  // reference during Run.
  DriverCheckSpeedSystem system;
  PlatformSpeedReadApi api;
  CheckSpeedWindow window(parent);
  return window.Run(requiredMask, files, openFlags, caption, system, api);
}

}  // namespace zv
