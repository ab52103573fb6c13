// A program this process starts and then watches, known by a pidfd: a signal through it can never reach
// another process that took the program's id after it ended and was reaped.
#pragma once

#include "platform/base/win_types.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::win32 {

// What the process has done so far, from <proc>/<pid>/stat and <proc>/<pid>/io.
struct ProcessActivity {
  ULONGLONG ReadOperations = 0;  // read system calls
  ULONGLONG CpuTicks = 0;        // user and system time, in clock ticks
  bool Asleep = false;           // waiting for something (not running, not in an uninterruptible wait)
};

class LaunchedProcess {
 public:
  // Starts the program with the arguments (argv[0] is the program's path) in this process's environment and
  // folder, never through a shell. Null with the errno of the failure in *error.
  static std::unique_ptr<LaunchedProcess> Start(const std::vector<std::string>& argv, int* error);
  // A process still running is killed; either way it is reaped.
  ~LaunchedProcess();
  LaunchedProcess(const LaunchedProcess&) = delete;
  LaunchedProcess& operator=(const LaunchedProcess&) = delete;

  pid_t Id() const { return m_pid; }
  // True when the process has ended, waiting up to `ms` for it; an ended process is reaped here.
  bool WaitForEnd(DWORD ms);
  // SIGTERM or SIGKILL through the pidfd; nothing once the process has ended. Callable from any thread.
  void Signal(int signal);
  // nullopt when the process has ended or its files cannot be read.
  std::optional<ProcessActivity> Activity() const;

 private:
  LaunchedProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
  pid_t m_pid;
  int m_pidfd;
  bool m_reaped = false;
};

}  // namespace zv::win32
