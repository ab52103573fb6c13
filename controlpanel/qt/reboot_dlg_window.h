// The reboot prompt's window: its text, "Reboot now" and "Cancel" (the default button).
#pragma once

#include "controlpanel/reboot_dlg.h"

#include <QDialog>

#include <memory>

namespace zv {

class RebootDlgWindow final : public QDialog, public RebootDlgView {
  Q_OBJECT

 public:
  // `requestRestart`: asks the system to restart (RequestSystemRestart; tests a fake).
  RebootDlgWindow(QWidget* parent, std::function<bool()> requestRestart);
  ~RebootDlgWindow() override;

  // Runs the dialog modally: 1 once the restart was requested, 0 after "Cancel".
  int Run();

  void CentreOnScreen() override;
  void End(int result) override;

 protected:
  void reject() override;

 private:
  std::unique_ptr<CRebootDlg> m_presenter;
};

int RunRebootDialog(QWidget* parent);

}  // namespace zv
