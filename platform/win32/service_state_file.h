// What the service manager knows of a running service, in $ZENVARO_ROOT/run/zenvaro:
//   <name>.pid     the daemon's pid. The daemon holds an exclusive lock on it for as long as it lives, so a pid
//                  file that nobody locks is stale, whatever pid it holds.
//   <name>.state   "<state> <controls accepted>" as the service reported it last.
#pragma once

#include "platform/base/win_types.h"

#include <sys/types.h>

#include <string>

namespace zv::win32 {

std::string ServiceRunFolder();
std::string ServicePidPath(const std::u16string& name);
std::string ServiceStatePath(const std::u16string& name);

// The daemon's side. Write and Release make nothing but system calls, so a signal handler may use them.
class ServiceStateFile {
 public:
  // pidFd: the locked pid file the daemon was started with, or -1 (nothing is removed at the end).
  ServiceStateFile(const std::u16string& name, DWORD controlsAccepted, int pidFd);
  ServiceStateFile(const ServiceStateFile&) = delete;
  ServiceStateFile& operator=(const ServiceStateFile&) = delete;

  // Replaces the state file whole (a write to a file of the writing thread's own, then a rename).
  bool Write(DWORD state) noexcept;
  // Removes the pid file and drops its lock: the service is gone.
  void Release() noexcept;

 private:
  std::string m_statePath;
  std::string m_pidPath;
  DWORD m_controls;
  int m_pidFd;
};

struct ServiceRunState {
  bool running = false;  // the pid file is held by a live daemon
  pid_t pid = 0;
  DWORD state = 1;       // SERVICE_STOPPED unless running
  DWORD controls = 0;
};

// The controller's side. ERROR_ACCESS_DENIED for a pid file that belongs to neither root nor the caller.
DWORD ReadServiceRunState(const std::u16string& name, ServiceRunState* state);
// Removes a pid file that nobody holds, and the state file with it; a held one stays.
void RemoveStalePidFile(const std::u16string& name);

// Takes the pid file for a process that runs the service outside the manager's start (the daemon Zenvar, a
// console run): made under a name of its own, locked, then linked into place, so that two processes never both
// believe they hold it. Returns its descriptor, which holds the lock for as long as it stays open; -1 with the
// reason in *error and the cause in errno, and *runsAlready (when given) telling whether another live process
// holds it.
int TakeServicePidFile(const std::u16string& name, std::string* error, bool* runsAlready = nullptr);

}  // namespace zv::win32
