/*
 * Runs the shortcut scan on a worker thread that shares a small reference-counted state block with
 * its owner. The worker polls the stop flag through ScanFolder, saves the list, and only then
 * raises the finished flag under the lock. A wait that succeeds therefore comes after the save.
 */
#include "controlpanel/hidden_scan.h"

#include "controlpanel/shortcut_scan.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv {

struct HiddenScan::Shared {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
};

HiddenScan::HiddenScan(std::vector<std::u16string> folders, ProgramSearchFolders search, BadShortcutList& bad)
    : m_shared(std::make_shared<Shared>()) {
  // The lambda owns its folders, search and state block, so it can outlive this object after a
  // detach.
  m_thread = std::thread([shared = m_shared, folders = std::move(folders), search = std::move(search), &bad] {
    const auto going = [&] { return !shared->stop.load(); };
    const auto classify = [&](const std::u16string& path) {
      ResolvedShortcut ignored;
      ResolveShortcut(path, search, bad, &ignored);
    };
    for (const auto& folder : folders)
      if (!ScanFolder(folder, going, classify)) break;
    // Reached after a stop too, so what was found until then is saved.
    bad.SaveBadShortcuts();
    std::lock_guard lock(shared->lock);
    shared->finished = true;
    shared->changed.notify_all();
  });
}

HiddenScan::~HiddenScan() { Stop(kStopWait); }

bool HiddenScan::WaitFinished(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_shared->lock);
  return m_shared->changed.wait_for(lock, wait, [&] { return m_shared->finished; });
}

bool HiddenScan::Stop(std::chrono::milliseconds wait) {
  if (!m_thread.joinable()) return true;
  m_shared->stop = true;
  if (!WaitFinished(wait)) {
    m_thread.detach();
    return false;
  }
  m_thread.join();
  return true;
}

std::unique_ptr<HiddenScan> StartHiddenScan(BadShortcutList& bad) {
  if (!bad.IsBadShortcutListEmpty()) return nullptr;
  return std::make_unique<HiddenScan>(ApplicationFolders(), PathSearchFolders(), bad);
}

}  // namespace zv
