// The control panel's start: the switches, the protocol between instances, the language chosen at start and
// the loop that makes the main window again after a change of language.
#pragma once

#include "controlpanel/alloc_dlg.h"
#include "platform/base/win_types.h"
#include "platform/win32/handle_table.h"
#include "ui/message_box.h"

#include <functional>
#include <string_view>

namespace zv {

// Exit codes of the main window's message loop.
inline constexpr int kMainLoopQuit = 0;         // a "-quit" start asked the instance to end
inline constexpr int kMainLoopExit = 1;         // the Exit command
inline constexpr int kMainLoopAgain = 99;           // make the window again in the language in use
inline constexpr int kMainLoopFirstLanguage = 100;  // + i: the user chose language i of LanguageList()

class MainWindowRunner {
 public:
  virtual ~MainWindowRunner() = default;
  // Makes the main window in the language now in use, shows it centred (or keeps it hidden), runs the message
  // loop and destroys the window. The window waits on singleInstanceEvent and calls AnswerInstanceSignal when
  // it is signalled. Returns the loop's exit code: kMainLoopExit, kMainLoopQuit, kMainLoopFirstLanguage + i;
  // kMainLoopQuit as well when the window could not be made.
  virtual int RunMainWindow(bool startHidden, HANDLE singleInstanceEvent) = 0;
};

struct ProgramStartPorts {
  MainWindowRunner& MainWindow;
  ui::MessageBoxPort& Messages;               // the update-check question, without an owner window
  std::function<void()> StartUpdateCheck;      // the automatic update check
  std::function<void()> ShowRebootPrompt;      // the reboot prompt, modal
  std::function<int()> RunLoopWithoutWindow;   // "-checkreboot": until the session ends
  CachingSwitch& Caching;                      // "-quit" stops caching; failures are ignored
  std::function<void()> EraseData;             // EraseCacheData, then EraseDataFolder (erase_data.h)
  std::function<DWORD()> InstallDriver;        // 0 or a Win32 error
  std::function<void()> StartShortcutScan;     // StartHiddenScan (hidden_scan.h) when the bad-shortcut list is empty
};

// The whole start: returns the process's exit code. A crash of the main window's code ends the process with
// kCrashExitCode + the signal (crash_exit.h).
int RunControlPanel(std::u16string_view commandLine, ProgramStartPorts& ports);

// Makes language i of LanguageList() the one in use: its pack's library (when it loads) or the built-in
// English becomes the resource instance, its folder the current language folder, its English name InstallLang.
void UseLanguage(size_t i);

// The index in LanguageList() whose English name is InstallLang exactly (the last one), or -1.
int InstallLanguageIndex();

}  // namespace zv
