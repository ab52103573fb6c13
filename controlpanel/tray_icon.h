// The main window's notification-area icon: installed with a tooltip and a menu, its image changed only when
// it differs, its addition retried while the desktop has refused it, removed with its owner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr int IDR_TRAY_MENU = 201;
inline constexpr int ID_OPEN_CONTROL_PANEL = 32776;
// The tooltip field holds 63 characters and a NUL.
inline constexpr std::size_t TRAY_TOOLTIP_CHARS = 63;

// The desktop's notification area.
class TrayShell {
 public:
  virtual ~TrayShell() = default;
  // False when the desktop has no notification area or refuses the icon.
  virtual bool AddIcon(std::u16string_view tooltip, int image) = 0;
  virtual bool ModifyIcon(int image) = 0;
  virtual bool DeleteIcon() = 0;
};

class TrayIcon {
 public:
  explicit TrayIcon(TrayShell& shell) : m_shell(shell) {}
  ~TrayIcon() { Remove(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool Install(std::u16string_view tooltip, int image);
  bool SetImage(int image);
  bool Remove();
  bool Installed() const { return m_installed; }

 private:
  TrayShell& m_shell;
  std::u16string m_tooltip;
  int m_image = -1;
  int m_lastImage = -1;
  bool m_installed = false;
};

// The command a double click sends: the menu's default item, or its first item when it has none; 0 for an
// empty menu.
int TrayDefaultCommand(const std::vector<int>& menuItems, int defaultItem);

// The tooltip of a statistics bar: its position in percent.
std::u16string PercentText(int position);

}  // namespace zv
