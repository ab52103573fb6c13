#include "controlpanel/crash_exit.h"

#include <unistd.h>

namespace zv {

ControlPanelCrashGuard::ControlPanelCrashGuard() = default;

void ControlPanelCrashGuard::OnCrash(void* context, int signal, const void* address) noexcept {
  static_cast<ControlPanelCrashGuard*>(context)->m_report.Write(static_cast<DWORD>(signal), address);
  // The guard would end the process with 0, which says that all went well.
  ::_exit(kCrashExitCode + signal);
}

}  // namespace zv
