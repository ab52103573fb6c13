// The update check from the main window's menu: the progress window "Checking for updates..." with its bar
// and "Cancel", and the wait that keeps the main window alive while the check runs.
#pragma once

#include "controlpanel/update_check.h"

#include <QDialog>

#include <functional>

class QProgressBar;

namespace zv {

class DownloadProgressWindow final : public QDialog, public DownloadProgressView {
  Q_OBJECT

 public:
  explicit DownloadProgressWindow(QWidget* owner);

  // Forwarded to the check: "Cancel" and the close box.
  void SetOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

  void Show() override;
  void SetProgress(int position, int total) override;
  void Close() override;

 protected:
  void reject() override;

 private:
  QProgressBar* m_progress;
  std::function<void()> m_onCancel;
};

// Runs a check from the menu over `mainWindow` and returns its result once it is over (kUpdateCancelled
// after "Cancel"). `onShown` (tests) gets the progress window once it is up.
int CheckForUpdatesFromMenu(QWidget* mainWindow, const win32::DownloadLimits& limits = {},
                            const std::function<void(DownloadProgressWindow&)>& onShown = {});

}  // namespace zv
