// The read-speed check's window: a line of text, the progress bar and "Cancel". It only draws and forwards
// Cancel to the presenter; closing the window asks for Cancel too, and the window ends when the check does.
#pragma once

#include "controlpanel/check_speed_dlg.h"
#include "ui/qt/qt_ui_thread.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;

namespace zv {

class CheckSpeedWindow final : public QDialog, public CheckSpeedView {
  Q_OBJECT

 public:
  explicit CheckSpeedWindow(QWidget* parent);
  ~CheckSpeedWindow() override;

  // Runs one pass modally over the parent and returns once the check ended the dialog.
  SpeedPassResult Run(ULONG requiredMask, std::vector<std::u16string>& files, DWORD openFlags,
                      const std::u16string& caption, CheckSpeedSystem& system, SpeedReadApi& api);
  // The presenter while Run runs; null otherwise.
  CCheckSpeedDlg* Presenter() const { return m_presenter.get(); }

  void CentreOnParent() override;
  void SetText(const std::u16string& text) override;
  void SetProgressRange(int low, int high) override;
  void SetProgress(int position) override;
  void End(int result) override;

  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* m_text;
  QProgressBar* m_progress;
  ui::QtUiThreadPoster m_poster;
  std::unique_ptr<CCheckSpeedDlg> m_presenter;
  bool m_ended = false;
};

// One pass over the real driver and files, owned by the parent window.
SpeedPassResult RunCheckSpeedDialog(QWidget* parent, ULONG requiredMask, std::vector<std::u16string>& files,
                                    DWORD openFlags, const std::u16string& caption);

}  // namespace zv
