/*
 * Answers the status display's questions about power, time and settings directly, and starts the
 * cache service on a helper thread. An atomic flag tells a start still under way from a finished
 * one, so at most one runs at a time.
 */
#include <memory>
#include <mutex>
#include <thread>

#include "common/settings_store.h"
#include "common/settings_values.h"
#include "controlpanel/status_system.h"
#include "platform/host/power_supply.h"
#include "platform/win32/process_api.h"
#include "platform/win32/service_manager.h"
#include "service/service_identity.h"

namespace zv {
namespace {

class HostStatusSystem : public StatusSystem {
 public:
  explicit HostStatusSystem(std::string hostRoot) : m_hostRoot(std::move(hostRoot)) {}
  ~HostStatusSystem() override {
    // The thread writes to this object's flag, so destruction has to wait for it.
    if (m_starter.joinable()) m_starter.join();
  }

  bool OnAcPower() override { return OnMainsPower(m_hostRoot); }
  DWORD TickCount() override { return GetTickCount(); }
  bool PowerSaveEnabled() override {
    return CSettingsStore::CurrentUser().GetDword(kSettingPowersave.Section, kSettingPowersave.Name,
                                                  kSettingPowersave.Default) != 0;
  }
  // The start waits for the service's answer, bounded by the service manager; the window does not.
  void StartCacheService() override {
    if (m_starter.joinable()) {
      // A request during a running start is dropped. A finished thread must be joined first, since
      // assigning over a joinable std::thread terminates the program.
      if (!m_starterDone.load()) return;
      m_starter.join();
    }
    // Cleared before the thread exists; clearing it later could erase the thread's own true and
    // block later starts.
    m_starterDone = false;
    m_starter = std::thread([this] {
      win32::StartInstalledService(kServiceName, win32::kDefaultServiceWaitMs);
      m_starterDone = true;
    });
  }

 private:
  std::string m_hostRoot;
  std::thread m_starter;
  std::atomic<bool> m_starterDone{true};
};

}  // namespace

std::unique_ptr<StatusSystem> MakeHostStatusSystem(std::string hostRoot) {
  return std::make_unique<HostStatusSystem>(std::move(hostRoot));
}

}  // namespace zv
