// The start-up shortcut scan without a window: classifies every shortcut of the Start menu folders on a thread
// of its own, so the bad ones are recorded (and saved at its end) before the dialog first needs them. Its
// owner holds it; destroying it asks the thread to stop and waits a bounded time.
#pragma once

#include "controlpanel/bad_shortcuts.h"
#include "controlpanel/resolve_shortcut.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv {

class HiddenScan {
 public:
  static constexpr std::chrono::seconds kStopWait{5};

  // The list must outlive the scan's thread: the process's list does.
  HiddenScan(std::vector<std::u16string> folders, ProgramSearchFolders search, BadShortcutList& bad);
  ~HiddenScan();
  HiddenScan(const HiddenScan&) = delete;
  HiddenScan& operator=(const HiddenScan&) = delete;

  // Asks the thread to stop before its next file and waits for it at most `wait`; true when it has ended.
  // A thread still busy after the wait is left to end on its own (it holds nothing of this object).
  bool Stop(std::chrono::milliseconds wait);
  // Waits at most `wait` for the scan to finish by itself; true when it has.
  bool WaitFinished(std::chrono::milliseconds wait);

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  std::thread m_thread;
};

// The start-up scan when the bad-shortcut list is still empty; null otherwise.
std::unique_ptr<HiddenScan> StartHiddenScan(BadShortcutList& bad);

}  // namespace zv
