/*
 * Runs the system's restart command with a limit of 30 seconds; a false answer leaves the dialog
 * as it was.
 */
#include "controlpanel/reboot_dlg.h"

#include "platform/win32/system_restart.h"

namespace zv {

void CRebootDlg::OnRebootNow() {
  if (m_ports.RequestRestart()) m_ports.View.End(1);
}

bool RequestSystemRestart() {
  return win32::RunSystemCommand(win32::SystemRestartCommand(), std::chrono::seconds(30));
}

}  // namespace zv
