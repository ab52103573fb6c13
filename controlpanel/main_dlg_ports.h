// What the main window's presenter takes from outside: its dialogs, and the facts of the driver and the
// desktop it reads at set-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/language_packs.h"
#include "controlpanel/device_list_view.h"
#include "controlpanel/main_dlg_view.h"
#include "controlpanel/main_window_commands.h"
#include "controlpanel/status_system.h"
#include "controlpanel/tray_icon.h"
#include "platform/host/volume_disks.h"
#include "service/cache_builder_stat.h"
#include "ui/help_opener.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

namespace zv {

// The dialogs the window opens over itself.
class MainDlgDialogs {
 public:
  virtual ~MainDlgDialogs() = default;
  virtual void ShowAbout() = 0;
  virtual void ShowExcludeList() = 0;
  virtual void ShowApplicationsPriority() = 0;
  // The check from the menu, with its progress window; returns when it is over.
  virtual void CheckForUpdates() = 0;
  // The automatic check, on a thread of its own.
  virtual void StartAutoUpdateCheck() = 0;
  // The configuration wizard, modal, without an owner.
  virtual void RunConfigurationWizard() = 0;
};

class MainDlgSystem {
 public:
  virtual ~MainDlgSystem() = default;
  // Opens the driver's control device; whether it is open.
  virtual bool LinkToDriver() = 0;
  // The driver's version; none when it does not answer.
  virtual std::optional<ULONG> DriverVersion() = 0;
  // The volumes that hold a cache file; none when the driver cannot be asked.
  virtual std::optional<ULONG> CacheFileMask() = 0;
  // GetTickCount at the user's last input; none where it cannot be read.
  virtual std::optional<DWORD> LastInputTick() = 0;
  // Whether an event of the single-instance protocol is signalled (the wait consumes the signal).
  virtual bool InstanceSignalled() = 0;
};

// The driver, the input time and the instance event of the machine itself.
std::unique_ptr<MainDlgSystem> MakeHostMainDlgSystem(HANDLE singleInstanceEvent);

struct MainDlgPorts {
  MainDlgView& view;
  DeviceListView& list;
  TrayShell& tray;
  VolumeDisks& disks;
  StatusSystem& status;
  MainDlgSystem& system;
  CCacheBuilderStat& buildRecord;
  MainDlgDialogs& dialogs;
  ui::MessageBoxPort& messages;
  ui::HelpOpener& help;
  ui::UiThreadPoster& poster;
  std::function<std::unique_ptr<MainWindowCommands>(MainCommandLinks)> makeCommands;
  std::function<std::vector<LanguageInfo>()> languages = LanguageList;
  std::function<std::u16string()> currentLanguageFolder = CurrentLanguageFolder;
};

}  // namespace zv
