// The notification area through QSystemTrayIcon. Its menu is the owner's; a double click runs the menu's default
// command.
#pragma once

#include <QSystemTrayIcon>

#include <functional>

#include "controlpanel/tray_icon.h"

class QMenu;

namespace zv::cp {

class QtTrayShell : public TrayShell {
 public:
  // `menu` stays the caller's; `runCommand` gets the double click's command.
  QtTrayShell(QMenu* menu, std::function<void(int command)> runCommand);

  bool AddIcon(std::u16string_view tooltip, int image) override;
  bool ModifyIcon(int image) override;
  bool DeleteIcon() override;

  QSystemTrayIcon& Icon() { return m_icon; }
  // Called on a double click; public so the window can route it as the desktop would.
  void OnActivated(QSystemTrayIcon::ActivationReason reason);

 private:
  QMenu* m_menu;
  std::function<void(int)> m_runCommand;
  QSystemTrayIcon m_icon;
};

}  // namespace zv::cp
