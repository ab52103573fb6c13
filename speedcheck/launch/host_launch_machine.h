// The timed start's machine on this system: /proc counters, the page cache dropped, ramgulp's pressure, the
// driver's preload and journal, and the application started with a pidfd and watched through /proc and X.
#pragma once

#include "speedcheck/launch/launch_ports.h"

#include <memory>
#include <string>
#include <vector>

struct PdhQuery;
struct PdhCounter;

namespace zv::win32 {
class LaunchedProcess;
}

namespace zv::measure {

// The application as started here. Without an X display it is ready for input when it sleeps, with no CPU
// time and no reads, for the whole wait.
class HostLaunchedApplication final : public LaunchedApplication {
 public:
  explicit HostLaunchedApplication(std::unique_ptr<win32::LaunchedProcess> process);
  ~HostLaunchedApplication() override;
  bool WaitForEnd(DWORD ms) override;
  ULONGLONG ReadOperations() override;
  bool WaitForInputIdle(DWORD ms) override;
  void CloseWindows() override;
  void Terminate() override;

 private:
  class Display;
  std::unique_ptr<win32::LaunchedProcess> m_process;
  std::unique_ptr<Display> m_display;
  ULONGLONG m_reads = 0;
};

class HostLaunchMachine final : public LaunchMachine {
 public:
  // allocatorProgram: the path of ramgulp, started four times for each run's pressure.
  explicit HostLaunchMachine(std::string allocatorProgram);
  ~HostLaunchMachine() override;
  HostLaunchMachine(const HostLaunchMachine&) = delete;
  HostLaunchMachine& operator=(const HostLaunchMachine&) = delete;

  void OpenCounters() override;
  void CollectCounters() override;
  LONG DiskTime() override;
  LONG IdleTime() override;
  bool EmptyFileCache() override;
  void BeginPressure() override;
  ULONGLONG AvailableMemory() override;
  void* CommitBlock(SIZE_T size) override;
  void ReleaseBlock(void* block) override;
  void EndPressure() override;
  std::vector<std::u16string> RegistryFiles() override;
  void PreloadFile(const std::u16string& drivePath) override;
  ULONG DiscardJournal() override;
  std::unique_ptr<LaunchedApplication> StartApplication(const std::u16string& path, DWORD* error) override;

 private:
  std::string m_allocatorProgram;
  PdhQuery* m_query = nullptr;
  PdhCounter* m_diskTime = nullptr;
  PdhCounter* m_idleTime = nullptr;
  HANDLE m_exitEvent = nullptr;
  std::vector<std::unique_ptr<win32::LaunchedProcess>> m_allocators;
};

// ramgulp beside the running program.
std::string AllocatorBesideProgram();

}  // namespace zv::measure
