// The control panel's command line: at most one switch, and only when it is the whole command line.
#pragma once

#include <string_view>

namespace zv {

struct StartSwitches {
  bool EraseData = false;      // "-erasedata": delete the cache files and the data folder, then end
  bool InstallDriver = false;  // "-installdriver": register the driver's service, then end
  bool Quit = false;           // "-quit": stop caching and end the running instance
  bool CheckReboot = false;    // "-checkreboot": hold the reboot-pending event without a window
  bool ShowWindow = false;     // "-showwindow": the first main window is shown, not hidden

  bool operator==(const StartSwitches&) const = default;
};

// The command line without the program's name, compared whole and without regard to case; extra words,
// spaces and unknown switches give no switch.
StartSwitches ParseStartSwitches(std::u16string_view commandLine);

}  // namespace zv
