/*
 * Runs one worker per cache-file job while caching is stopped, and follows the jobs by timer. Each
 * worker is handed its own AllocationRequest, whose progress, failure and completion OnTimer
 * polls. Caching restarts when all jobs are done, or in the destructor, which first waits for the
 * workers that still refer to the requests.
 */
#include "controlpanel/alloc_dlg.h"

#include "controlpanel/allocate_cache_file.h"

#include <algorithm>

namespace zv {

CAllocDlg::CAllocDlg(DeviceList wanted, DeviceList inForce, Ports ports)
    : m_wanted(std::move(wanted)), m_inForce(std::move(inForce)), m_ports(std::move(ports)) {}

CAllocDlg::~CAllocDlg() {
  m_ports.Workers.reset();
  ResumeCaching();
}

ThreadWorkers::~ThreadWorkers() {
  for (std::thread& thread : m_threads) thread.join();
}

void ThreadWorkers::Start(std::function<void()> work) { m_threads.emplace_back(std::move(work)); }

void CAllocDlg::ResumeCaching() {
  // The flag lets caching resume once per stop, whether the timer or the destructor gets here
  // first.
  if (!m_cachingStopped) return;
  m_cachingStopped = false;
  m_ports.Caching.Resume();
}

void CAllocDlg::OnInitDialog() {
  m_ports.View.CentreOnParent();
  m_ports.View.SetProgressRange(0, 100);
  m_ports.View.SetProgress(0);
  m_cachingStopped = true;
  m_ports.Caching.Stop();
  for (AllocationJob& job : PlanAllocation(m_wanted, m_inForce)) {
    AllocationRequest& request = m_requests.emplace_back(std::move(job));
    try {
      m_ports.Workers->Start([&request, &files = m_ports.Files] { AllocateCacheFileThread(request, files); });
    } catch (...) {
      // A job that got no worker counts as failed and finished; without Done the dialog would wait
      // for it forever.
      request.Failed = 1;
      request.Progress = 100;
      request.Done = true;
    }
  }
  m_ports.View.MoveOutOfSight();
  m_ports.View.StartTimer(ALLOC_FIRST_TIMER, ALLOC_TIMER_PERIOD_MS);
}

void CAllocDlg::OnTimer(int id) {
  // With no jobs these starting values stand and the dialog ends at its first tick. Jobs at 40 and
  // 70 show 40.
  int lowest = 100;
  bool allDone = true;
  int failures = 0;
  for (const AllocationRequest& request : m_requests) {
    lowest = std::min(lowest, request.Progress.load());
    allDone = allDone && request.Done.load();
    failures += request.Failed.load();
  }
  if (allDone) ResumeCaching();
  m_ports.View.SetProgress(std::max(lowest, 0));
  AllocDlgView& view = m_ports.View;
  if (id > 0) {
    view.KillTimer(id);
    if (!allDone) {
      // Timers 5 to 1 tick once each, every one starting the next lower; timer 0 is killed only
      // when all jobs are done, so it keeps polling.
      view.StartTimer(id - 1, ALLOC_TIMER_PERIOD_MS);
      if (id == 1) view.CentreOnParent();
      return;
    }
  } else {
    if (!allDone) return;
    view.KillTimer(0);
    // Brings back a dialog hidden with its owners, so that they are visible again before it ends.
    if (!view.IsVisible()) view.ShowWithOwners();
  }
  // A failure is told however early the jobs ended.
  if (failures > 0)
    m_ports.Messages.ShowMessage({m_ports.LoadString(IDS_ALLOCATION_FAILED), m_ports.LoadString(IDS_CONTROL_PANEL_CAPTION),
                                  ui::MessageIcon::Error, ui::MessageButtons::Ok});
  view.End(0);
}

void CAllocDlg::OnHideClicked() {
  if (m_ports.View.IsVisible())
    m_ports.View.HideWithOwners();
  else
    m_ports.View.ShowInFront();
}

}  // namespace zv
