// The time of the user's last input, from the display server's screen-saver extension where the process can
// reach an X display ($DISPLAY). Without one the call reports none; the programs then rely on the tick that the
// control panel publishes.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // GetTickCount at the last input
};
static_assert(sizeof(LASTINPUTINFO) == 8);

// FALSE with ERROR_INVALID_PARAMETER for a size other than 8; FALSE with ERROR_NOT_SUPPORTED when no display
// answers. A lost display is tried again at most every 10 seconds, not on every call.
BOOL GetLastInputInfo(LASTINPUTINFO* info);

namespace zv::win32 {

// Drops the display connection and the time of the last try, so that the next call connects anew; `tick`
// (GetTickCount64 when null) then times the tries (tests).
void ResetDisplayConnection(ULONGLONG (*tick)() = nullptr);

}  // namespace zv::win32
