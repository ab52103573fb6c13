/*
 * Fetches the update reply and acts on it, for a menu command with a progress view or for a silent
 * automatic check. Both checkers run FetchUpdateReply on a worker thread and post their results
 * through the Ui port. A shared stop flag ends the download from its progress callback, and a weak
 * pointer to m_alive tells a posted task whether its checker still exists.
 */
#include "controlpanel/update_check.h"

#include "common/module_version.h"
#include "common/setting_source.h"
#include "common/settings_values.h"
#include "controlpanel/alloc_dlg.h"
#include "controlpanel/update_actions.h"
#include "controlpanel/update_request.h"

#include <algorithm>
#include <climits>

namespace zv {

namespace {

std::u16string Setting(const StringSetting& setting, std::u16string_view defaultValue) {
  return ReadSettingString(setting.Section, setting.Name, defaultValue);
}

}  // namespace

UpdateReply FetchUpdateReply(bool fromMenu, const win32::DownloadLimits& limits,
                             const win32::DownloadProgress& progress) {
  UpdateRequestFacts facts;
  if (!GetModuleVersion(facts.VersionMs, facts.VersionLs)) return {kUpdateNothing, {}};
  facts.Server = Setting(kSettingServerUrl, kSettingServerUrl.Default);
  facts.Language = Setting(kSettingInstallLang, kSettingInstallLang.Default);
  facts.Reseller = Setting(kSettingResellerCode, kSettingResellerCode.Default);
  facts.FromMenu = fromMenu;
  const auto schemes = UpdateServerSchemes(facts.Server);
  if (!schemes) return {kUpdateDownloadFailed, {}};

  win32::DownloadResult download = win32::DownloadUrl(UpdateRequestUrl(facts), *schemes, limits, progress);
  if (download.Status == win32::DownloadStatus::Cancelled) return {kUpdateCancelled, {}};
  if (download.Status != win32::DownloadStatus::Done) return {kUpdateDownloadFailed, {}};
  auto actions = ParseUpdateReply(download.Body);
  if (!actions) return {kUpdateNothing, {}};
  return {kUpdateCarriedOut, std::move(*actions)};
}

std::pair<int, int> ProgressSteps(std::uint64_t received, std::uint64_t total) {
  // Scales both values until the range fits an int. A total of 4,294,967,295 gives a range of
  // 2^32, halved twice to 2^30, and 2^31 received bytes become 2^29, still one half. The added 1
  // gives a total of 0 a range of 1.
  std::uint64_t range = total + 1;
  while (range > static_cast<std::uint64_t>(INT_MAX)) {
    range >>= 1;
    received >>= 1;
  }
  // Keeps the position inside the range when more arrives than was announced.
  return {static_cast<int>(std::min(received, range)), static_cast<int>(range)};
}

CMenuUpdateCheck::CMenuUpdateCheck(DownloadProgressView& view, UpdateCheckPorts ports)
    : m_view(view), m_ports(std::move(ports)) {}

CMenuUpdateCheck::~CMenuUpdateCheck() {
  *m_stop = true;
  // Not joinable when Start was never called. Otherwise this waits until the download sees the
  // stop flag or ends.
  if (m_worker.joinable()) m_worker.join();
}

void CMenuUpdateCheck::Start(std::function<void(int result)> onEnd) {
  m_onEnd = std::move(onEnd);
  m_view.Show();
  std::weak_ptr<int> alive = m_alive;
  // The worker holds its own copies of the stop flag and the limits, but Ui by reference, so the
  // port must outlive the thread.
  m_worker = std::thread([this, alive, stop = m_stop, limits = m_ports.Limits, &ui = m_ports.Ui] {
    // No real pair of steps is negative, so the first progress gets posted; later ones are posted
    // when the steps change.
    std::pair<int, int> shown{-1, -1};
    UpdateReply reply = FetchUpdateReply(true, limits, [&](std::uint64_t received, std::uint64_t total) {
      if (*stop) return false;
      const auto steps = ProgressSteps(received, total);
      if (steps != shown) {
        shown = steps;
        ui.Post([this, alive, steps] {
          if (alive.lock()) OnProgress(steps.first, steps.second);
        });
      }
      return true;
    });
    ui.Post([this, alive, reply = std::move(reply)]() mutable {
      if (alive.lock()) OnFetched(std::move(reply));
    });
  });
}

void CMenuUpdateCheck::OnCancel() {
  if (m_ended) return;
  *m_stop = true;
  // Ends at once without waiting for the worker; what it still posts is dropped because m_ended is
  // set.
  End(kUpdateCancelled);
}

void CMenuUpdateCheck::OnProgress(int position, int total) {
  if (!m_ended) m_view.SetProgress(position, total);
}

void CMenuUpdateCheck::OnFetched(UpdateReply reply) {
  if (m_ended) return;
  m_view.Close();
  int result = reply.Result;
  // A reply whose actions were all skipped is reported as no update.
  if (result == kUpdateCarriedOut)
    result = RunUpdateActions(reply.Actions, true, {m_ports.Messages, m_ports.LoadString}) ? kUpdateCarriedOut
                                                                                           : kUpdateNothing;
  const std::u16string caption = m_ports.LoadString(IDS_CONTROL_PANEL_CAPTION);
  if (result == kUpdateDownloadFailed)
    m_ports.Messages.ShowMessage({m_ports.LoadString(IDS_UPDATE_CANNOT_CONNECT), caption, ui::MessageIcon::Warning,
                                  ui::MessageButtons::Ok});
  else if (result == kUpdateNothing)
    m_ports.Messages.ShowMessage({m_ports.LoadString(IDS_UPDATE_NONE_AVAILABLE), caption,
                                  ui::MessageIcon::Information, ui::MessageButtons::Ok});
  End(result);
}

void CMenuUpdateCheck::End(int result) {
  if (m_ended) return;
  m_ended = true;
  // After OnFetched this is a second Close, so the view must accept being closed twice.
  m_view.Close();
  if (m_onEnd) m_onEnd(result);
}

CAutoUpdateChecker::CAutoUpdateChecker(UpdateCheckPorts ports) : m_ports(std::move(ports)) {}

CAutoUpdateChecker::~CAutoUpdateChecker() {
  *m_stop = true;
  for (Worker& worker : m_workers) worker.Thread.join();
}

void CAutoUpdateChecker::StartUpdateCheckThread() {
  // Joins the workers that have finished, so the list does not grow with each check. Done is set
  // as the thread's last step, so this join is short.
  m_workers.remove_if([](Worker& worker) {
    if (!*worker.Done) return false;
    worker.Thread.join();
    return true;
  });
  Worker& worker = m_workers.emplace_back();
  std::weak_ptr<int> alive = m_alive;
  worker.Thread = std::thread([this, alive, stop = m_stop, done = worker.Done, limits = m_ports.Limits,
                               &ui = m_ports.Ui] {
    UpdateReply reply = FetchUpdateReply(false, limits, [&](std::uint64_t, std::uint64_t) { return !*stop; });
    // Failures and empty replies stay silent here, unlike in the menu check.
    if (reply.Result == kUpdateCarriedOut)
      ui.Post([this, alive, actions = std::move(reply.Actions)] {
        if (alive.lock()) RunUpdateActions(actions, false, {m_ports.Messages, m_ports.LoadString});
      });
    *done = true;
  });
}

}  // namespace zv
