// The main window's commands, timers and menus: the ids its menus, buttons and tests share.
#pragma once

namespace zv {

// Commands.
inline constexpr int ID_APP_EXIT = 1;
inline constexpr int ID_MINIMIZE_TO_TRAY = 2;
inline constexpr int ID_STOP_CACHING = 3;
inline constexpr int ID_ADD_DEVICE = 1002;     // also the "&Configure..." button
inline constexpr int ID_REMOVE_DEVICE = 1003;  // also the "&Remove" button
inline constexpr int ID_BUILD_BUTTON = 1005;
inline constexpr int ID_LANGUAGE_FIRST = 4000;  // + i: language i of the language list
inline constexpr int ID_LANGUAGE_LAST = 4050;
inline constexpr int ID_RESTART_CACHING = 40015;
inline constexpr int ID_BUILD_CACHE_NOW = 40016;
inline constexpr int ID_SHOW_CACHE_CONTENT = 40018;
inline constexpr int ID_CHECK_SPEED = 40019;
inline constexpr int ID_CHECK_FOR_UPDATES = 40021;
inline constexpr int ID_ENABLE_AUTOUPDATE = 40022;
inline constexpr int ID_EXCLUDE_LIST = 40024;
inline constexpr int ID_POWER_SAVE_MODE = 40027;
inline constexpr int ID_ENABLE_VOLUME = 40028;
inline constexpr int ID_DISABLE_VOLUME = 40029;
inline constexpr int ID_EJECT_DEVICE = 40030;
inline constexpr int ID_APPLICATIONS_PRIORITY = 40034;
inline constexpr int ID_APP_ABOUT = 32775;
inline constexpr int ID_ABOUT_ALT = 57664;
inline constexpr int ID_HELP_CONTENTS = 57670;
// ID_OPEN_CONTROL_PANEL (32776) is the tray menu's, in tray_icon.h.

// Timers.
inline constexpr int TIMER_STATUS = 1;
inline constexpr int TIMER_AUTOUPDATE = 2;
inline constexpr int TIMER_STATISTICS = 3;
inline constexpr unsigned STATUS_TIMER_MS = 1000;
inline constexpr unsigned AUTOUPDATE_TIMER_MS = 86400000;  // 24 hours

// Exit codes of CloseMainWindow: kMainLoop* in program_start.h.

}  // namespace zv
