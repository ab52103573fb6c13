// The wizard's "Detecting devices" page: runs the detection on its task thread while it is shown, shows its
// log and progress, and asks before a running detection is cancelled. The task only posts to the page; the
// page takes the results on the UI thread, and drops what a stopped or replaced run still posts.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/worker_thread.h"
#include "controlpanel/wizard_progress_worker.h"
#include "controlpanel/wizard_settings.h"
#include "controlpanel/wizard_sheet.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

namespace zv {

class ProgressPageView {
 public:
  virtual ~ProgressPageView() = default;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void ClearLog() = 0;
  // At the end of the log, which scrolls to it.
  virtual void AppendLog(const std::u16string& text) = 0;
};

// How long leaving the page waits for a cancelled detection to end; it ends by itself after that.
inline constexpr DWORD DETECTION_STOP_WAIT_MS = 2000;

class CWizProgressPage final : public WizardPage {
 public:
  struct Ports {
    ProgressPageView& View;
    WizardSheetView& Sheet;
    ui::MessageBoxPort& Messages;
    ui::UiThreadPoster& Poster;  // outlives the page
    DetectionMachine& Machine;
    std::function<std::u16string(unsigned id)> LoadString;
  };

  CWizProgressPage(WizardSettings& settings, Ports ports);
  // Tells a running detection to stop and waits for it to end (it watches its stop event at every step).
  ~CWizProgressPage() override;

  void OnInitDialog();
  void OnSetActive() override;
  bool OnKillActive() override;

  bool DetectionRunning() const { return m_task.IsRunning(); }

 private:
  int WizardProgressWorker(int);
  // Runs `work` on the UI thread unless the run `run` was stopped or replaced since.
  void PostForRun(unsigned run, std::function<void()> work);
  void OnDetectionEnded(DeviceList devices);

  WizardSettings& m_settings;
  Ports m_ports;
  bool m_detectHiddenMemory = true;  // read by the task, written before it starts
  std::atomic<unsigned> m_run{0};
  unsigned m_startedRun = 0;  // the run the task belongs to, written before it starts
  CWorkerThread m_task{this, &CWizProgressPage::WizardProgressWorker, 0};  // last: ends before the rest goes
};

}  // namespace zv
