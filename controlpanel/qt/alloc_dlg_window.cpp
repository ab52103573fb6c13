/*
 * Runs the allocation dialog in a loop of its own and lends the presenter a window, timers and
 * message boxes. Run creates the presenter, shows the window and waits until End sets m_ended. The
 * presenter lives only during Run, which is why the button and timer handlers test it for null.
 */
#include "controlpanel/qt/alloc_dlg_window.h"

#include "controlpanel/caching_switch.h"
#include "controlpanel/qt/centre_window.h"
#include "controlpanel/qt/modal_loop.h"
#include "ui/resource_string.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace zv {

AllocDlgWindow::AllocDlgWindow(QWidget* parent)
    : QDialog(parent), m_progress(new QProgressBar(this)), m_messages(parent) {
  setWindowTitle(QStringLiteral("Please wait..."));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("Allocating cache file..."), this);
  layout->addWidget(text);
  m_progress->setObjectName(QString::number(IDC_ALLOC_PROGRESS));
  m_progress->setMinimumWidth(280);
  layout->addWidget(m_progress);
  auto* hide = new QPushButton(QStringLiteral("Hide"), this);
  hide->setObjectName(QString::number(IDC_ALLOC_HIDE));
  layout->addWidget(hide, 0, Qt::AlignHCenter);
  connect(hide, &QPushButton::clicked, this, [this] {
    if (m_presenter) m_presenter->OnHideClicked();
  });
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Defined here because the header only declares QTimer, and destroying the timer map needs the
// full type.
AllocDlgWindow::~AllocDlgWindow() = default;

int AllocDlgWindow::Run(DeviceList wanted, DeviceList inForce,
                        CachingSwitch& caching, std::unique_ptr<AllocationWorkers> workers, AllocationFiles& files) {
  // Cleared so that the same window can be run again after an earlier end.
  m_ended = false;
  m_presenter = std::make_unique<CAllocDlg>(std::move(wanted), std::move(inForce),
                                            CAllocDlg::Ports{*this, m_messages, caching, std::move(workers), files,
                                                             [](unsigned id) { return ui::ResourceString(id); }});
  setWindowModality(Qt::WindowModal);
  // Shown without exec(), whose loop would end as soon as the dialog is hidden, while this one is
  // hidden and shown again as it works.
  show();
  m_presenter->OnInitDialog();
  RunUntilFinished(*this, m_ended);
  // The timers go first, because their handlers call the presenter.
  m_timers.clear();
  m_presenter.reset();
  hide();
  return m_result;
}

void AllocDlgWindow::CentreOnParent() {
  adjustSize();
  CentreOverParent(*this);
}

// Only the position changes, so IsVisible still returns true for a visible window.
void AllocDlgWindow::MoveOutOfSight() { move(-500, -500); }

void AllocDlgWindow::SetProgressRange(int low, int high) { m_progress->setRange(low, high); }

void AllocDlgWindow::SetProgress(int position) { m_progress->setValue(position); }

void AllocDlgWindow::StartTimer(int id, int milliseconds) {
  // A new id gets an empty slot that is filled below; a known id reuses its timer. StartTimer(1,
  // 500) followed by StartTimer(1, 100) leaves one timer, firing every 100 ms until it is stopped.
  auto& timer = m_timers[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    connect(timer.get(), &QTimer::timeout, this, [this, id] {
      if (m_presenter) m_presenter->OnTimer(id);
    });
  }
  timer->start(milliseconds);
}

void AllocDlgWindow::KillTimer(int id) {
  const auto found = m_timers.find(id);
  // Stopped but not destroyed, since the call may come from this timer's own timeout handler.
  if (found != m_timers.end()) found->second->stop();
}

bool AllocDlgWindow::IsVisible() { return isVisible(); }

void AllocDlgWindow::HideWithOwners() {
  hide();
  // Climbs the whole parent chain, up to the top-level window.
  for (QWidget* owner = parentWidget(); owner; owner = owner->parentWidget()) owner->hide();
}

void AllocDlgWindow::ShowWithOwners() {
  show();
  if (QWidget* parent = parentWidget()) {
    parent->show();
    if (QWidget* grandParent = parent->parentWidget()) grandParent->show();
  }
}

void AllocDlgWindow::ShowInFront() {
  show();
  raise();
  activateWindow();
  setFocus();
}

void AllocDlgWindow::End(int result) {
  m_ended = true;
  m_result = result;
  // No tick should reach the presenter after the end. The timers are destroyed later, in Run,
  // because End may itself be running inside one.
  for (auto& [id, timer] : m_timers) timer->stop();
  done(result);
}

int RunAllocationDialog(QWidget* parent, DeviceList wanted, DeviceList inForce) {
  // The switch and the files are declared before the window, so they outlive it and the presenter
  // that uses them.
  DriverCachingSwitch caching;
  SystemAllocationFiles files;
  AllocDlgWindow window(parent);
  return window.Run(std::move(wanted), std::move(inForce), caching, std::make_unique<ThreadWorkers>(), files);
}

}  // namespace zv
