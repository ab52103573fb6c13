// The about box's window: the program's icon, the product's name in a bold title line, its version and "OK".
#pragma once

#include "controlpanel/about_dlg.h"

#include <QDialog>

#include <memory>

class QLabel;

namespace zv {

class AboutDlgWindow final : public QDialog, public AboutDlgView {
  Q_OBJECT

 public:
  // Builds the presenter over this window; the ports' view is this window.
  AboutDlgWindow(QWidget* parent, std::function<bool(DWORD&, DWORD&)> readVersion,
                 std::function<void()> setDetailedTrace);
  ~AboutDlgWindow() override;

  // Runs the dialog modally; its result is the command that closed it.
  int Run();

  void CentreOnParent() override;
  void SetVersionText(const std::u16string& text) override;
  void EnlargeTitleFont(int weight, int height) override;
  void End(int result) override;

 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_title;
  QLabel* m_version;
  std::unique_ptr<CAboutDlg> m_presenter;
};

// The about box over the real program version and driver.
int RunAboutDialog(QWidget* parent);

}  // namespace zv
