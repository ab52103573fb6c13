// The allocation dialog: applies a new cache configuration to the disks. One worker per cache-file job runs
// while caching is stopped on the driver; the dialog shows the slowest job's progress, stays out of sight for
// about half a second, restarts caching once every job is done and then ends.
#pragma once

#include "controlpanel/alloc_dlg_view.h"
#include "controlpanel/allocation_files.h"
#include "controlpanel/allocation_request.h"
#include "controlpanel/device_list.h"
#include "ui/message_box.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv {

constexpr unsigned IDS_CONTROL_PANEL_CAPTION = 128;
constexpr unsigned IDS_ALLOCATION_FAILED = 140;

// Stopping and restarting caching on the driver; failures (no driver) are not the dialog's concern.
class CachingSwitch {
 public:
  virtual ~CachingSwitch() = default;
  virtual void Stop() = 0;    // the driver lets go of its cache files
  virtual void Resume() = 0;  // and loads them again
};

// Runs the jobs' workers; its destruction waits for them. Start may throw when no worker can be had.
class AllocationWorkers {
 public:
  virtual ~AllocationWorkers() = default;
  virtual void Start(std::function<void()> work) = 0;
};

// One thread per job.
class ThreadWorkers : public AllocationWorkers {
 public:
  ~ThreadWorkers() override;
  void Start(std::function<void()> work) override;

 private:
  std::vector<std::thread> m_threads;
};

class CAllocDlg {
 public:
  struct Ports {
    AllocDlgView& View;
    ui::MessageBoxPort& Messages;  // owned by the dialog's window
    CachingSwitch& Caching;
    std::unique_ptr<AllocationWorkers> Workers;
    AllocationFiles& Files;
    std::function<std::u16string(unsigned id)> LoadString;
  };

  CAllocDlg(DeviceList wanted, DeviceList inForce, Ports ports);
  // Waits for the workers (each ends on its own), and caching is on again however the dialog went.
  ~CAllocDlg();
  CAllocDlg(const CAllocDlg&) = delete;
  CAllocDlg& operator=(const CAllocDlg&) = delete;

  void OnInitDialog();
  void OnTimer(int id);
  void OnHideClicked();

  const std::deque<AllocationRequest>& Requests() const { return m_requests; }

 private:
  void ResumeCaching();

  DeviceList m_wanted;
  DeviceList m_inForce;
  Ports m_ports;
  std::deque<AllocationRequest> m_requests;  // a request never moves while its worker runs
  bool m_cachingStopped = false;
};

// The timer the countdown starts with: the dialog appears after its ticks 5 to 1 when jobs still run.
constexpr int ALLOC_FIRST_TIMER = 5;
constexpr int ALLOC_TIMER_PERIOD_MS = 100;

}  // namespace zv
