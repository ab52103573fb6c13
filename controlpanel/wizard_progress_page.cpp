/*
 * Starts the detection when the page becomes active and brings its log, progress and result back
 * to the UI thread. Each start takes a new run number, and everything the worker sends goes
 * through PostForRun with that number, so output of an abandoned run is ignored. The shared
 * settings change only in OnDetectionEnded, which also opens the way to Next.
 */
#include "controlpanel/wizard_progress_page.h"

#include "controlpanel/wizard_strings.h"

namespace zv {

namespace {

// The detection's report, posted to the page for one run.
class PostedReport final : public DetectionReport {
 public:
  PostedReport(std::function<void(std::function<void(ProgressPageView&)>)> post) : m_post(std::move(post)) {}
  void ClearLog() override {
    m_post([](ProgressPageView& view) { view.ClearLog(); });
  }
  void AppendLog(const std::u16string& text) override {
    // The text is captured by copy, since the posted call may run after the caller's string is
    // gone.
    m_post([text](ProgressPageView& view) { view.AppendLog(text); });
  }
  void SetProgress(int position) override {
    m_post([position](ProgressPageView& view) { view.SetProgress(position); });
  }

 private:
  std::function<void(std::function<void(ProgressPageView&)>)> m_post;
};

}  // namespace

CWizProgressPage::CWizProgressPage(WizardSettings& settings, Ports ports)
    : m_settings(settings), m_ports(std::move(ports)) {}

CWizProgressPage::~CWizProgressPage() {
  ++m_run;
  m_task.Stop(0);
}

void CWizProgressPage::OnInitDialog() { m_ports.View.SetProgressRange(0, 100); }

void CWizProgressPage::OnSetActive() {
  if (!m_settings.DetectionPending) {
    m_ports.Sheet.SetWizardButtons(WIZARD_BACK | WIZARD_NEXT);
    return;
  }
  m_ports.Sheet.SetWizardButtons(WIZARD_BACK);
  // Copied here so that the worker need not read the shared settings, which belong to the UI
  // thread.
  m_detectHiddenMemory = m_settings.DetectHiddenMemory;
  m_startedRun = ++m_run;
  m_task.Start();
}

bool CWizProgressPage::OnKillActive() {
  if (!m_task.IsRunning()) return false;
  const ui::MessageAnswer answer = m_ports.Messages.ShowMessage(
      {m_ports.LoadString(IDS_WIZ_CANCEL_DETECTION), m_ports.LoadString(IDS_CONFIGURATION_CAPTION),
       ui::MessageIcon::Question, ui::MessageButtons::OkCancel});
  if (answer != ui::MessageAnswer::Ok) return true;
  // DetectionPending stays set, so coming back to the page starts a new detection.
  ++m_run;  // whatever the stopped run still posts is dropped
  m_task.Stop(DETECTION_STOP_WAIT_MS);
  return false;
}

void CWizProgressPage::PostForRun(unsigned run, std::function<void()> work) {
  m_ports.Poster.Post([this, run, work = std::move(work)] {
    // Compared when the posted work runs, not when it is posted. If run 1 is stopped, m_run
    // becomes 2, its queued work still carries 1 and does nothing, and the next start is run 3.
    if (m_run == run) work();
  });
}

int CWizProgressPage::WizardProgressWorker(int) {
  const unsigned run = m_startedRun;
  PostedReport report([this, run](std::function<void(ProgressPageView&)> show) {
    PostForRun(run, [this, show = std::move(show)] { show(m_ports.View); });
  });
  std::optional<DeviceList> devices =
      DetectDevices(m_ports.Machine, report, m_task.GetStopEvent(), m_detectHiddenMemory, m_ports.LoadString);
  // A stopped detection gives no list and posts nothing, so the settings keep their earlier
  // devices.
  if (devices)
    PostForRun(run, [this, list = std::move(*devices)]() mutable { OnDetectionEnded(std::move(list)); });
  return 0;
}

void CWizProgressPage::OnDetectionEnded(DeviceList devices) {
  m_settings.Devices = std::move(devices);
  m_settings.DetectionPending = false;
  m_settings.ResultsReady = true;
  ProgressPageView& view = m_ports.View;
  // The worker leaves the bar at 90; the last step belongs to taking over the results.
  view.SetProgress(100);
  view.AppendLog(m_ports.LoadString(IDS_WIZ_LOG_DONE));
  view.AppendLog(u"\n\n");
  view.AppendLog(m_ports.LoadString(IDS_WIZ_CONTINUE));
  m_ports.Sheet.SetWizardButtons(WIZARD_BACK | WIZARD_NEXT);
}

}  // namespace zv
