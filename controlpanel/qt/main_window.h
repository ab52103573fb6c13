// The control panel's main window: the menu bar, the status line and statistics bars, the cache devices and
// their buttons, the tray icon and its menu. It only draws and forwards input to CMainDlg.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "controlpanel/main_dlg.h"
#include "controlpanel/qt/device_list_widget.h"
#include "controlpanel/qt/qt_tray_shell.h"
#include "platform/host/volume_disks.h"
#include "ui/help_opener.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_ui_thread.h"

class QAction;
class QEventLoop;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace zv {

class CAutoUpdateChecker;

namespace cp {
class PercentBar;
}

// What the window needs from the machine; the program passes the real ones, tests may pass others.
struct MainWindowSources {
  StatusSystem& status;
  MainDlgSystem& system;
  CCacheBuilderStat& buildRecord;
  VolumeDisks& disks;
  ui::HelpOpener& help;
  std::function<std::unique_ptr<MainWindowCommands>(QWidget* window, MainCommandLinks)> makeCommands;
};

class MainWindow final : public QWidget, public MainDlgView, private MainDlgDialogs {
  Q_OBJECT

 public:
  explicit MainWindow(MainWindowSources sources);
  ~MainWindow() override;

  // Sets the window up, hidden, and runs its message loop until CloseMainWindow; returns its code.
  int Run(bool startHidden);
  // Sets the window up without a loop (tests drive it themselves).
  void Start();

  CMainDlg& Presenter() { return *m_presenter; }
  cp::DeviceListWidget& Devices() { return *m_devices; }
  QMenu& TrayMenu() { return *m_trayMenu; }
  QMenu* DeviceMenu() { return m_deviceMenu; }
  cp::QtTrayShell& Tray() { return m_trayShell; }
  // The menu bar's item of that id; null when it has none.
  QAction* MenuAction(int id) const;
  std::optional<int> ExitCode() const { return m_exitCode; }

  void SetStatusText(std::u16string_view text, bool error) override;
  void SetBar(int id, int percent) override;
  void SetTimer(int id, UINT ms) override;
  void SetMenuItem(int id, const MenuItemState& state) override;
  std::u16string ButtonText(int id) override;
  void SetButtonText(int id, std::u16string_view text) override;
  void SetLanguageItems(const std::vector<std::pair<int, std::u16string>>& items, int checkedId) override;
  void ShowDeviceMenu(const DeviceMenuState& state) override;
  bool KeyHeld(WORD virtualKey) override;
  void ShowCentred() override;
  void HideToTray() override;
  void Minimize() override;
  void OpenFromTray() override;
  void CloseMainWindow(int code) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowAbout() override;
  void ShowExcludeList() override;
  void ShowApplicationsPriority() override;
  void CheckForUpdates() override;
  void StartAutoUpdateCheck() override;
  void RunConfigurationWizard() override;

  void MakeMenuBar(QMenuBar* bar);
  QAction* AddCommand(QMenu* menu, int id, const QString& text);
  QWidget* MakeStatistics();
  QWidget* MakeButtons();

  MainWindowSources m_sources;
  ui::QtMessageBox m_messages{this};
  QMenuBar* m_menuBar;
  QMenu* m_languageMenu = nullptr;
  QMenu* m_trayMenu;
  QMenu* m_deviceMenu = nullptr;
  QLabel* m_status = nullptr;
  std::map<int, cp::PercentBar*> m_bars;
  std::map<int, QPushButton*> m_buttons;
  std::map<int, QTimer*> m_timers;
  QTimer* m_instanceTimer;
  cp::DeviceListWidget* m_devices;
  cp::QtTrayShell m_trayShell;
  std::unique_ptr<CMainDlg> m_presenter;
  ui::QtUiThreadPoster m_poster;  // after the presenter: destroyed first, so nothing posted runs without it
  std::unique_ptr<CAutoUpdateChecker> m_autoUpdate;  // its workers post to the poster: stopped before it goes
  QEventLoop* m_loop = nullptr;
  std::optional<int> m_exitCode;
  bool m_placed = false;
  const QEvent* m_helpKeyEvent = nullptr;
  QPointer<QWidget> m_helpKeyReceiver;
};

}  // namespace zv
