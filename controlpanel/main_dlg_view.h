// What the main window's presenter asks of its window: the status line and bars, timers, the menu items'
// state, the language submenu, the device context menu and showing, hiding and ending the window.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controlpanel/main_window_commands.h"
#include "platform/base/win_types.h"

namespace zv {

struct MenuItemState {
  bool enabled = true;
  bool checked = false;
  std::u16string text;  // empty: the item keeps its text

  bool operator==(const MenuItemState&) const = default;
};

class MainDlgView {
 public:
  virtual ~MainDlgView() = default;
  // The status line (1017); `error` draws it dark red.
  virtual void SetStatusText(std::u16string_view text, bool error) = 0;
  virtual void SetBar(int id, int percent) = 0;
  virtual void SetTimer(int id, UINT ms) = 0;
  // The item of that id in the menu bar.
  virtual void SetMenuItem(int id, const MenuItemState& state) = 0;
  virtual std::u16string ButtonText(int id) = 0;
  virtual void SetButtonText(int id, std::u16string_view text) = 0;
  // The language submenu: every item after its first (4000), and the one with the check mark.
  virtual void SetLanguageItems(const std::vector<std::pair<int, std::u16string>>& items, int checkedId) = 0;
  // The device context menu with these items enabled, at the pointer.
  virtual void ShowDeviceMenu(const DeviceMenuState& state) = 0;
  // Whether a key (VK_MENU, VK_CONTROL) is held now.
  virtual bool KeyHeld(WORD virtualKey) = 0;
  virtual void ShowCentred() = 0;
  virtual void HideToTray() = 0;
  // Down to the task bar: a desktop without a notification area has no icon to bring a hidden window back.
  virtual void Minimize() = 0;
  // Shown and centred when hidden, restored when minimised, else raised; with the progress windows the
  // user hid.
  virtual void OpenFromTray() = 0;
  // Ends the window's message loop with this code.
  virtual void CloseMainWindow(int code) = 0;
};

}  // namespace zv
