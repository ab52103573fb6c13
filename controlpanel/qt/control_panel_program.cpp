/*
 * Connects the start logic to Qt and the host machine. RunControlPanelProgram gathers services and
 * callbacks into ports, passes them with the command line to RunControlPanel and returns its code.
 * QtMainWindowRunner, one of those ports, builds the main window over local objects that live
 * until its loop returns.
 */
#include "controlpanel/qt/control_panel_program.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <memory>

#include "controlpanel/bad_shortcuts.h"
#include "controlpanel/caching_switch.h"
#include "controlpanel/erase_data.h"
#include "controlpanel/hidden_scan.h"
#include "controlpanel/install_driver.h"
#include "controlpanel/qt/main_window.h"
#include "controlpanel/qt/main_window_commands_qt.h"
#include "controlpanel/qt/reboot_dlg_window.h"
#include "controlpanel/update_check.h"
#include "platform/host/volume_map.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_ui_thread.h"
#include "ui/resource_string.h"

namespace zv {

int QtMainWindowRunner::RunMainWindow(bool startHidden, HANDLE singleInstanceEvent) {
  // The window is declared last and so is destroyed first, before the objects it was given.
  const std::unique_ptr<StatusSystem> status = MakeHostStatusSystem();
  const std::unique_ptr<MainDlgSystem> system = MakeHostMainDlgSystem(singleInstanceEvent);
  CCacheBuilderStat buildRecord;
  buildRecord.Open();
  // If the map cannot be loaded an empty one takes its place, so the window still opens.
  const std::optional<VolumeMap> map = VolumeMap::Load();
  HostVolumeDisks disks(map ? *map : VolumeMap());
  ui::BrowserHelpOpener help;
  MainWindow window({*status, *system, buildRecord, disks, help, MakeQtMainWindowCommands});
  // Without a notification area a hidden window could not be reached.
  return window.Run(startHidden && QSystemTrayIcon::isSystemTrayAvailable());
}

int RunControlPanelProgram(std::u16string_view commandLine) {
  QtMainWindowRunner runner;
  ui::QtMessageBox messages(nullptr);
  ui::QtUiThreadPoster poster;
  CAutoUpdateChecker updates({messages, poster, [](unsigned id) { return ui::ResourceString(id); }, {}});
  DriverCachingSwitch caching;
  // Filled by the last port below and null if that port is never called.
  std::unique_ptr<HiddenScan> scan;
  // The callbacks capture locals of this function by reference, so they must not be called after
  // it returns.
  ProgramStartPorts ports{
      runner,
      messages,
      [&] { updates.StartUpdateCheckThread(); },
      [] { RunRebootDialog(nullptr); },
      [] { return QApplication::exec(); },
      caching,
      [] {
        EraseCacheData();
        EraseDataFolder();
      },
      InstallDriverService,
      [&] { scan = StartHiddenScan(ProcessBadShortcuts()); },
  };
  const int code = RunControlPanel(commandLine, ports);
  // The scan is stopped while its object and the other locals still exist.
  if (scan) scan->Stop(HiddenScan::kStopWait);
  return code;
}

}  // namespace zv
