// The speed check's main window (dialog 129): the application to test with "Browse...", the number of passes
// with its up-down control, "Start Speed Check" and "Exit".
#pragma once

#include "speedcheck/measure/main_dlg.h"
#include "ui/qt/qt_file_dialogs.h"
#include "ui/qt/qt_message_box.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QScrollBar;

namespace zv::measure {

using LaunchFactory = std::function<std::unique_ptr<TimedLaunchDialog>(QWidget* parent)>;

class MeasureWindow final : public QDialog, public MainDlgView {
  Q_OBJECT

 public:
  // `fileFolder`: where measures.txt and filesread.txt go, with its trailing separator.
  MeasureWindow(MeasureDriver& driver, MeasureSystem& system, LaunchFactory makeLaunch, std::string fileFolder,
                ui::MessageBoxPort* messages = nullptr, ui::FileDialogPort* files = nullptr);
  ~MeasureWindow() override;

  // Fills the controls and shows the window.
  void Open();

  void Centre() override;
  void SetApplicationPath(const std::u16string& path) override;
  std::u16string ApplicationPath() const override;
  void SetPassRange(int low, int high) override;
  void SetPassesText(const std::u16string& text) override;
  std::u16string PassesText() const override;
  void End(int exitCode) override;

 protected:
  void reject() override;

 private:
  ui::QtMessageBox m_ownMessages;
  ui::QtFileDialogs m_ownFiles;
  QLabel* m_path;
  QLineEdit* m_passes;
  QScrollBar* m_spin;
  std::unique_ptr<CMainDlg> m_presenter;
};

}  // namespace zv::measure
