// The values the programs keep in the settings store: section, name and default of each. Section names
// are spelt as their readers and writers spell them; the registry makes "Settings" and "settings" one key.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

struct DwordSetting {
  LPCWSTR Section;
  LPCWSTR Name;
  DWORD Default;
};

struct StringSetting {
  LPCWSTR Section;
  LPCWSTR Name;
  LPCWSTR Default;  // null: the value has no default of its own, its reader names one
};

// The language pack in use, by its English name.
inline constexpr StringSetting kSettingInstallLang{u"Settings", u"InstallLang", u"English"};

// Update-check mode of the control panel. Its default is 4 at start-up and on the update timer, 0 in the
// main window.
inline constexpr DwordSetting kSettingAutoupdate{u"Settings", u"Autoupdate", 4};
constexpr DWORD kAutoupdateDefaultInMainWindow = 0;
constexpr DWORD kAutoupdateOff = 0;
constexpr DWORD kAutoupdateAutomatic = 1;
constexpr DWORD kAutoupdateAskAtNextStart = 3;   // No stores off, Yes stores automatic and checks
constexpr DWORD kAutoupdateNeverStarted = 4;     // becomes "ask at the next start" at the first start

// Power-save mode on battery: 1 on, 0 off.
inline constexpr DwordSetting kSettingPowersave{u"settings", u"powersave", 1};
// 1 until the control panel has run once.
inline constexpr DwordSetting kSettingFirstrun{u"settings", u"firstrun", 1};

// Base address of the web links and the update check; never written by the programs.
inline constexpr StringSetting kSettingServerUrl{u"Settings", u"ServerURL", u"https://www.zenvaro.com"};
// Added to web links and update requests when not empty; never written by the programs.
inline constexpr StringSetting kSettingResellerCode{u"Settings", u"ResellerCode", u""};
// Kept by the handling of update replies.
inline constexpr StringSetting kSettingLastAuVersion{u"Settings", u"LastAUVersion", nullptr};
inline constexpr StringSetting kSettingLastAuUrl{u"Settings", u"LastAURL", nullptr};

// The last application chosen in the speed check.
inline constexpr StringSetting kSettingLastAppPath{u"settings", u"lastapppath", u""};

// Local-machine store, service only: 0 while the service runs, 1 after a clean stop.
inline constexpr DwordSetting kSettingCleanShutdown{u"Service", u"CleanShutdown", 1};

}  // namespace zv
