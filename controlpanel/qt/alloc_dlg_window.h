// The allocation dialog's window: a caption, a line of text, the progress bar and the "Hide" button. It only
// draws and forwards its timers and the button to the presenter.
#pragma once

#include "controlpanel/alloc_dlg.h"
#include "ui/qt/qt_message_box.h"

#include <QDialog>

#include <map>
#include <memory>

class QProgressBar;
class QTimer;

namespace zv {

class AllocDlgWindow final : public QDialog, public AllocDlgView {
  Q_OBJECT

 public:
  explicit AllocDlgWindow(QWidget* parent);
  ~AllocDlgWindow() override;

  // Builds the presenter over this window and the given ports (the view and message-box ports are the
  // window's own), starts it and returns once it ended the dialog. Caching is on again when it returns.
  int Run(DeviceList wanted, DeviceList inForce, CachingSwitch& caching,
          std::unique_ptr<AllocationWorkers> workers, AllocationFiles& files);
  // The presenter while Run runs; null otherwise.
  CAllocDlg* Presenter() const { return m_presenter.get(); }

  void CentreOnParent() override;
  void MoveOutOfSight() override;
  void SetProgressRange(int low, int high) override;
  void SetProgress(int position) override;
  void StartTimer(int id, int milliseconds) override;
  void KillTimer(int id) override;
  bool IsVisible() override;
  void HideWithOwners() override;
  void ShowWithOwners() override;
  void ShowInFront() override;
  void End(int result) override;

 private:
  QProgressBar* m_progress;
  ui::QtMessageBox m_messages;
  std::map<int, std::unique_ptr<QTimer>> m_timers;
  std::unique_ptr<CAllocDlg> m_presenter;
  bool m_ended = false;
  int m_result = 0;
};

// Runs the dialog over the real driver, threads and files, owned by the parent window.
int RunAllocationDialog(QWidget* parent, DeviceList wanted, DeviceList inForce);

}  // namespace zv
