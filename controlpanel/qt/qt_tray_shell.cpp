/*
 * Shows an icon in the desktop's notification area and turns a double click on it into a menu
 * command. The menu's actions carry their command ids as decimal text in their object names.
 * OnActivated gathers those ids in menu order, lets TrayDefaultCommand choose one and passes it to
 * the callback.
 */
#include "controlpanel/qt/qt_tray_shell.h"

#include <QAction>
#include <QMenu>

#include "controlpanel/qt/tray_frames.h"
#include "ui/qt/qt_text.h"

namespace zv::cp {

QtTrayShell::QtTrayShell(QMenu* menu, std::function<void(int)> runCommand)
    : m_menu(menu), m_runCommand(std::move(runCommand)) {
  if (m_menu) m_icon.setContextMenu(m_menu);
  QObject::connect(&m_icon, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
}

bool QtTrayShell::AddIcon(std::u16string_view tooltip, int image) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  m_icon.setToolTip(ui::ToQString(tooltip));
  m_icon.setIcon(TrayFrameIcon(image));
  m_icon.show();
  return true;
}

bool QtTrayShell::ModifyIcon(int image) {
  m_icon.setIcon(TrayFrameIcon(image));
  return true;
}

bool QtTrayShell::DeleteIcon() {
  m_icon.hide();
  return true;
}

void QtTrayShell::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick || !m_menu || !m_runCommand) return;
  std::vector<int> items;
  int defaultItem = 0;
  for (QAction* action : m_menu->actions()) {
    if (action->isSeparator()) continue;
    // toInt gives 0 for a name that is not a number; 0 also stands for "no default item" and "no
    // command" below.
    const int id = action->objectName().toInt();
    items.push_back(id);
    if (m_menu->defaultAction() == action) defaultItem = id;
  }
  const int command = TrayDefaultCommand(items, defaultItem);
  if (command != 0) m_runCommand(command);
}

}  // namespace zv::cp
