/*
 * Keeps one notification-area icon in step with the shell. Install remembers the shortened tooltip
 * and the image, so SetImage can retry an addition that was refused, and Remove acts only on an
 * installed icon.
 */
#include "controlpanel/tray_icon.h"

namespace zv {

bool TrayIcon::Install(std::u16string_view tooltip, int image) {
  m_tooltip = std::u16string(tooltip.substr(0, TRAY_TOOLTIP_CHARS));
  m_image = image;
  m_installed = m_shell.AddIcon(m_tooltip, m_image);
  return m_installed;
}

bool TrayIcon::SetImage(int image) {
  // A desktop that refused the icon at set-up may have a notification area by now.
  if (!m_installed) m_installed = m_shell.AddIcon(m_tooltip, m_image);
  // Starts at -1 and Install leaves it alone, so the first real image is sent.
  if (image == m_lastImage) return true;
  m_lastImage = image;
  m_image = image;
  return m_shell.ModifyIcon(image);
}

bool TrayIcon::Remove() {
  if (!m_installed) return false;
  m_installed = false;
  return m_shell.DeleteIcon();
}

int TrayDefaultCommand(const std::vector<int>& menuItems, int defaultItem) {
  if (defaultItem != 0) return defaultItem;
  return menuItems.empty() ? 0 : menuItems.front();
}

std::u16string PercentText(int position) {
  const std::string digits = std::to_string(position);
  return std::u16string(digits.begin(), digits.end()) + u"%";
}

}  // namespace zv
