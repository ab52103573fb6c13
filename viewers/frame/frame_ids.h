// Resource and command identifiers the two viewers share.
#pragma once

#include "platform/base/win_types.h"

namespace zv::viewers {

// Frame title, icon and accelerator table; the title is also the caption of every message box.
inline constexpr UINT IDR_MAINFRAME = 128;
// The about box (dialog 100) and its texts: its caption, its second line and its button.
inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr UINT IDS_ABOUT_CAPTION = 100;
inline constexpr UINT IDS_ABOUT_LINE = 101;
inline constexpr UINT IDS_ABOUT_OK = 102;

inline constexpr UINT ID_EDIT_COPY = 57634;
inline constexpr UINT ID_EDIT_SELECT_ALL = 57642;
inline constexpr UINT ID_APP_ABOUT = 57664;
inline constexpr UINT ID_APP_EXIT = 57665;

// The report list, the frame's whole client area.
inline constexpr int IDC_VIEW_LIST = 59648;

}  // namespace zv::viewers
