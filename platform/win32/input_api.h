// The time of the user's last input. Linux gives a system service no view of the users' input devices, so
// the call reports none; the programs then rely on the tick that the control panel publishes.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // GetTickCount at the last input
};
static_assert(sizeof(LASTINPUTINFO) == 8);

// FALSE with ERROR_INVALID_PARAMETER for a size other than 8, otherwise FALSE with ERROR_NOT_SUPPORTED.
BOOL GetLastInputInfo(LASTINPUTINFO* info);
