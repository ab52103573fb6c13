/*
 * Decides from the switches and a few named events whether this process does one task, passes a
 * signal to a running instance or becomes the instance itself. Erasing data and installing the
 * driver come first and end the process without looking at other instances. A pending reboot is
 * checked next, then the single-instance event; only a start that finds neither goes on to the
 * main window loop. That loop runs again as long as the window returns a language code.
 */
#include "controlpanel/program_start.h"

#include "common/handle_holder.h"
#include "common/language_packs.h"
#include "common/setting_source.h"
#include "common/settings_store.h"
#include "controlpanel/autoupdate_mode.h"
#include "controlpanel/crash_exit.h"
#include "controlpanel/instance_events.h"
#include "controlpanel/start_switches.h"
#include "platform/win32/module_api.h"
#include "platform/win32/sync_api.h"

#include <algorithm>

namespace zv {

namespace {

constexpr DWORD kQuitConfirmWaitMs = 10000;

int RunMainDialog(ProgramStartPorts& ports, bool checkRebootMode, bool startHidden, HANDLE singleInstanceEvent) {
  // An unknown language gives -1, which max turns into 0, the first in the list. With three
  // languages the loop accepts 99 to 102: 102 selects index 2, 99 keeps the current language, and
  // 0 or 1 ends it.
  int code = kMainLoopFirstLanguage + std::max(InstallLanguageIndex(), 0);
  if (checkRebootMode) return ports.RunLoopWithoutWindow();
  const int languages = static_cast<int>(LanguageList().size());
  while (code >= kMainLoopAgain && code < kMainLoopFirstLanguage + languages) {
    if (code != kMainLoopAgain) UseLanguage(static_cast<size_t>(code - kMainLoopFirstLanguage));
    ApplyAutoupdateAtStart(ports.Messages, ports.StartUpdateCheck);
    code = ports.MainWindow.RunMainWindow(startHidden, singleInstanceEvent);
    startHidden = false;  // windows made again after a change of language are shown
  }
  return code;
}

}  // namespace

int InstallLanguageIndex() {
  const std::u16string name = ReadSettingString(u"Settings", u"InstallLang", u"English");
  const std::vector<LanguageInfo> list = LanguageList();
  int found = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].EnglishName == name) found = static_cast<int>(i);
  return found;
}

void UseLanguage(size_t i) {
  const std::vector<LanguageInfo> list = LanguageList();
  if (i >= list.size()) return;
  const LanguageInfo& language = list[i];
  HMODULE module = nullptr;
  if (!language.Folder.empty()) module = LoadLibraryW((language.Folder + u"\\zenvarorc.dll").c_str());
  // The folder and the InstallLang setting change even when the library did not load; only the
  // resources then fall back to the program's own.
  SetCurrentLanguageFolder(language.Folder);
  CSettingsStore::CurrentUser().SetString(u"Settings", u"InstallLang", language.EnglishName.c_str());
  // A library replaced here stays loaded: strings taken from it may still be in use.
  ExchangeResourceInstance(module ? module : GetModuleHandleW(nullptr));
}

int RunControlPanel(std::u16string_view commandLine, ProgramStartPorts& ports) {
  const StartSwitches switches = ParseStartSwitches(commandLine);
  if (switches.EraseData) {
    ports.EraseData();
    return 0;
  }
  if (switches.InstallDriver) return static_cast<int>(ports.InstallDriver());

  // Holds in turn the reboot-pending event, the prompt's event and the single-instance event.
  HandleHolder instanceEvent;
  // A "-quit" start passes this by, so that it still reaches a running instance below.
  if (instanceEvent.Set(OpenInstanceEvent(kCheckRebootEvent)) && !switches.Quit) {
    BuildLanguageList();
    if (const int language = InstallLanguageIndex(); language >= 0) UseLanguage(static_cast<size_t>(language));
    if (!instanceEvent.Set(OpenInstanceEvent(kRebootPromptOpenEvent))) {
      // Created before the modal prompt opens, so another start made meanwhile finds it and
      // returns without a second prompt.
      instanceEvent.Set(CreateInstanceEvent(kRebootPromptOpenEvent));
      ports.ShowRebootPrompt();
    }
    return 0;
  }
  bool checkRebootMode = false;
  // Held until the process ends: it tells every later start that a reboot is pending.
  HandleHolder rebootPending;
  if (switches.CheckReboot) {
    rebootPending.Set(CreateInstanceEvent(kCheckRebootEvent));
    checkRebootMode = true;
  }
  const bool startHidden = !switches.ShowWindow;

  instanceEvent.Set(OpenInstanceEvent(kSingleInstanceEvent));
  if (switches.Quit) ports.Caching.Stop();  // whether or not an instance runs
  if (instanceEvent) {
    HandleHolder closeConfirmed;
    // Must exist before the signal below, so that the running instance can find it when it wakes.
    if (switches.Quit) closeConfirmed.Set(CreateInstanceEvent(kCloseInstanceEvent));
    SetEvent(instanceEvent.Get());
    // The wait ends after 10 seconds at the latest, and its outcome does not change the exit code.
    if (closeConfirmed) WaitForSingleObject(closeConfirmed.Get(), kQuitConfirmWaitMs);
    return 0;
  }
  // With no instance to close, a "-quit" start ends here and does not become one.
  if (switches.Quit) return 0;
  // This holder owns the handle that the main window waits on, so it must outlive RunMainDialog.
  instanceEvent.Set(CreateInstanceEvent(kSingleInstanceEvent));

  BuildLanguageList();
  ports.StartShortcutScan();
  ControlPanelCrashGuard guard;
  return RunMainDialog(ports, checkRebootMode, startHidden, instanceEvent.Get());
}

}  // namespace zv
