// The control panel's main window: the status line and statistics bars, the cache devices, the menus and the
// tray icon. One method per message the window handles; the cache and device commands are MainWindowCommands'.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "controlpanel/device_list_panel.h"
#include "controlpanel/main_dlg_ports.h"
#include "controlpanel/status_timers.h"
#include "controlpanel/tray_icon.h"

namespace zv {

class CMainDlg final : private StatusView {
 public:
  explicit CMainDlg(MainDlgPorts ports);
  ~CMainDlg() override;
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  void OnInitDialog();
  // Menu items, buttons, the tray menu, the device context menu; close box and Esc send ID_MINIMIZE_TO_TRAY.
  void OnCommand(int id);
  void OnTimer(int id);
  void OnIdle();
  // The language submenu is about to open.
  void OnLanguageMenu();
  void OnDeviceSelected();
  void OnDeviceRightClick();
  // Runs for the main loop's messages: a later start's signal shows the window or ends it.
  void CheckInstanceSignal();
  // F1 released in one of the main loop's windows.
  void OnHelpKey();

  bool DriverLinked() const { return m_timers && m_timers->DriverLinked(); }
  bool DriverVersionOk() const { return m_driverVersionOk; }
  bool AutoUpdateMark() const { return m_autoUpdateMark; }
  bool PowerSaveMark() const { return m_powerSaveMark; }
  DeviceListPanel& Devices() { return m_panel; }
  MainCommandLinks Links();

 private:
  void SetStatusText(std::u16string_view text, bool error) override;
  void SetFillText(std::u16string_view text) override;
  void SetBar(int id, int percent) override;
  void SetTrayFrame(int frame) override;

  void AskFirstRun();
  void OnLanguage(int id);
  void OnPowerSaveMode();
  void OnEnableAutoUpdate();
  void StartListFill();
  std::optional<DioVolumeSlot> SelectedSlot() const;
  bool BuildRequested();
  void ApplyMenuItem(int id, const MenuItemState& state);

  MainDlgPorts m_ports;
  DeviceListPanel m_panel;
  TrayIcon m_tray;
  std::optional<StatusTimers> m_timers;
  std::unique_ptr<MainWindowCommands> m_commands;
  std::map<int, MenuItemState> m_menuState;
  bool m_driverVersionOk = true;
  bool m_autoUpdateMark = false;
  bool m_powerSaveMark = true;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted work runs only while it lives
};

}  // namespace zv
