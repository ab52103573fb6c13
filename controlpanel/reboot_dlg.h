// The prompt to restart the machine after an installation. The restart is asked of the system, never
// forced: programs with unsaved work keep their say, and a refusal leaves the prompt open.
#pragma once

#include <functional>

namespace zv {

class RebootDlgView {
 public:
  virtual ~RebootDlgView() = default;
  virtual void CentreOnScreen() = 0;
  virtual void End(int result) = 0;
};

struct RebootDlgPorts {
  RebootDlgView& View;
  std::function<bool()> RequestRestart;  // true when the system took the request
};

class CRebootDlg {
 public:
  explicit CRebootDlg(RebootDlgPorts ports) : m_ports(std::move(ports)) {}

  void OnInitDialog() { m_ports.View.CentreOnScreen(); }
  // "Reboot now": ends the dialog with 1 once the system took the request; otherwise it stays open.
  void OnRebootNow();
  // "Cancel".
  void OnCancel() { m_ports.View.End(0); }

 private:
  RebootDlgPorts m_ports;
};

// Asks the system to restart through its own command, waiting a bounded time for its answer.
bool RequestSystemRestart();

}  // namespace zv
