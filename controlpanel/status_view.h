// What the status and statistics timers show in the main window and its notification-area icon.
#pragma once

#include <string_view>

namespace zv {

inline constexpr int IDC_STATUS_TEXT = 1017;
inline constexpr int IDC_FILL_TEXT = 1018;
inline constexpr int IDC_OVERALL_BAR = 1016;
inline constexpr int IDC_LAST_BAR = 1014;
inline constexpr int IDC_LOAD_BAR = 1012;

// The tray icon's frames: 0 to 16 follow the last hit ratio, 17 says caching is off.
inline constexpr int TRAY_FRAME_LAST_RATIO = 16;
inline constexpr int TRAY_FRAME_CACHING_OFF = 17;

class StatusView {
 public:
  virtual ~StatusView() = default;
  // The status line; `error` shows it in dark red.
  virtual void SetStatusText(std::u16string_view text, bool error) = 0;
  virtual void SetFillText(std::u16string_view text) = 0;
  virtual void SetBar(int id, int percent) = 0;
  virtual void SetTrayFrame(int frame) = 0;
};

}  // namespace zv
