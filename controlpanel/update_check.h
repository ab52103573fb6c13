// The update check: asks the update server what to show, on a worker thread, and carries out the reply's
// actions on the window's thread. A check from the menu shows its progress, can be cancelled, and tells the
// user when nothing was found or the server could not be reached; an automatic check only acts.
#pragma once

#include "controlpanel/update_reply.h"
#include "platform/win32/url_download.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv {

constexpr unsigned IDS_UPDATE_CANNOT_CONNECT = 153;
constexpr unsigned IDS_UPDATE_NONE_AVAILABLE = 186;

// Results of a check.
constexpr int kUpdateCarriedOut = 1;
constexpr int kUpdateNothing = 0;        // no action, an unusable reply, or no version of our own
constexpr int kUpdateDownloadFailed = -1;
constexpr int kUpdateCancelled = -2;

// Control ids of the progress window.
constexpr int IDC_UPDATE_PROGRESS = 1004;
constexpr int IDC_UPDATE_CANCEL = 2;

// The progress window of a check from the menu ("Checking for updates...": progress bar and "Cancel").
class DownloadProgressView {
 public:
  virtual ~DownloadProgressView() = default;
  // Shown modeless, centred on its owner.
  virtual void Show() = 0;
  // The bar's range becomes 0..total, then its position is set.
  virtual void SetProgress(int position, int total) = 0;
  virtual void Close() = 0;
};

struct UpdateCheckPorts {
  ui::MessageBoxPort& Messages;  // owned by the main window
  ui::UiThreadPoster& Ui;        // the main window's thread; must outlive the check
  std::function<std::u16string(unsigned id)> LoadString;
  win32::DownloadLimits Limits;
};

// What the worker brings back: a result and, with kUpdateCarriedOut, the reply's actions (still to be
// carried out, so possibly none).
struct UpdateReply {
  int Result = kUpdateNothing;
  std::vector<UpdateAction> Actions;
};

// Builds the request from the settings and the program's version and downloads the reply. The server
// address must pass UpdateServerSchemes, else the check fails as an unreachable server would.
UpdateReply FetchUpdateReply(bool fromMenu, const win32::DownloadLimits& limits,
                             const win32::DownloadProgress& progress);

// The bar's position and range for bytes received of a total (0: unknown), range total + 1, both scaled
// down together when they do not fit an int.
std::pair<int, int> ProgressSteps(std::uint64_t received, std::uint64_t total);

// One check from the menu. Lives on the window's thread; its destruction stops the worker and waits for it.
class CMenuUpdateCheck {
 public:
  CMenuUpdateCheck(DownloadProgressView& view, UpdateCheckPorts ports);
  ~CMenuUpdateCheck();
  CMenuUpdateCheck(const CMenuUpdateCheck&) = delete;
  CMenuUpdateCheck& operator=(const CMenuUpdateCheck&) = delete;

  // Shows the progress window and starts the worker; `onEnd` gets the result once the check is over (after
  // its messages), or kUpdateCancelled at once after a cancel.
  void Start(std::function<void(int result)> onEnd);
  // "Cancel": the check ends now, the worker's transfer stops, and nothing is shown or carried out.
  void OnCancel();

 private:
  void OnProgress(int position, int total);
  void OnFetched(UpdateReply reply);
  void End(int result);

  DownloadProgressView& m_view;
  UpdateCheckPorts m_ports;
  std::function<void(int)> m_onEnd;
  bool m_ended = false;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted work runs only while it lives
  std::thread m_worker;
};

// The automatic checks (at start-up and every 24 hours). Lives on the window's thread; its destruction stops
// the workers and waits for them.
class CAutoUpdateChecker {
 public:
  explicit CAutoUpdateChecker(UpdateCheckPorts ports);
  ~CAutoUpdateChecker();
  CAutoUpdateChecker(const CAutoUpdateChecker&) = delete;
  CAutoUpdateChecker& operator=(const CAutoUpdateChecker&) = delete;

  // Starts a check on a thread of its own; its actions are carried out on the window's thread.
  void StartUpdateCheckThread();

 private:
  struct Worker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done = std::make_shared<std::atomic<bool>>(false);
  };

  UpdateCheckPorts m_ports;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  std::list<Worker> m_workers;
};

}  // namespace zv
