/*
 * Runs an update check over the main window and waits for its end in a nested event loop, so the
 * call looks synchronous while the windows keep working. Progress comes from the check to the
 * dialog through the view interface, and a cancel goes back through the callback.
 */
#include "controlpanel/qt/update_check_window.h"

#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_ui_thread.h"
#include "ui/resource_string.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zv {

DownloadProgressWindow::DownloadProgressWindow(QWidget* owner)
    : QDialog(owner), m_progress(new QProgressBar(this)) {
  setWindowTitle(QStringLiteral("Checking for updates..."));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  m_progress->setObjectName(QString::number(IDC_UPDATE_PROGRESS));
  m_progress->setMinimumWidth(300);
  // A range of 0 to 1 shows an empty bar; 0 to 0 would be Qt's busy indicator.
  m_progress->setRange(0, 1);
  m_progress->setValue(0);
  layout->addWidget(m_progress);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QString::number(IDC_UPDATE_CANCEL));
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  // Escape and the close box end in reject as well, so every way to cancel takes one path.
  connect(cancel, &QPushButton::clicked, this, &DownloadProgressWindow::reject);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void DownloadProgressWindow::Show() {
  // Settles the size first, because the centring below uses rect().
  adjustSize();
  const QRect area = parentWidget() ? parentWidget()->frameGeometry() : screen()->availableGeometry();
  move(area.center() - rect().center());
  show();
}

void DownloadProgressWindow::SetProgress(int position, int total) {
  m_progress->setRange(0, total);
  m_progress->setValue(position);
}

void DownloadProgressWindow::Close() { hide(); }

// The window stays up; the check decides what happens to it.
void DownloadProgressWindow::reject() {
  if (m_onCancel) m_onCancel();
}

int CheckForUpdatesFromMenu(QWidget* mainWindow, const win32::DownloadLimits& limits,
                            const std::function<void(DownloadProgressWindow&)>& onShown) {
  ui::QtMessageBox messages(mainWindow);
  ui::QtUiThreadPoster poster;
  DownloadProgressWindow window(mainWindow);
  int result = kUpdateCancelled;
  QEventLoop loop;
  {
    CMenuUpdateCheck check(window, {messages, poster, [](unsigned id) { return ui::ResourceString(id); }, limits});
    window.SetOnCancel([&check] { check.OnCancel(); });
    // The check may end before the loop runs, inside Start or onShown. Quitting a loop that is not
    // running has no effect, so without this flag exec would then wait forever.
    bool ended = false;
    check.Start([&](int r) {
      result = r;
      ended = true;
      loop.quit();
    });
    if (onShown) onShown(window);
    if (!ended) loop.exec();
    // The callback refers to the check, which dies at the end of this block while the window lives
    // on.
    window.SetOnCancel({});
  }  // the worker has stopped here
  return result;
}

}  // namespace zv
