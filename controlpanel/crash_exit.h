// The control panel's crash filter: a fatal signal on the guarded thread writes a crash report (ZenvaroCP_000.dmp
// to _002.dmp, crash_report.h) and ends the process with kCrashExitCode + the signal, so whoever started it
// sees that it failed.
#pragma once

#include "platform/win32/crash_guard.h"
#include "service/crash_report.h"

namespace zv {

inline constexpr int kCrashExitCode = 128;  // the shell's code for a process ended by a signal, without the signal

class ControlPanelCrashGuard {
 public:
  // Guards the calling thread while it lives.
  ControlPanelCrashGuard();
  ControlPanelCrashGuard(const ControlPanelCrashGuard&) = delete;
  ControlPanelCrashGuard& operator=(const ControlPanelCrashGuard&) = delete;

 private:
  static void OnCrash(void* context, int signal, const void* address) noexcept;

  CCrashReportWriter m_report{"ZenvaroCP", "Zenvaro Control Panel"};
  win32::CrashGuard m_guard{&OnCrash, this};
};

}  // namespace zv
