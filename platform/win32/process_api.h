// The calling process and thread, sleeping and the tick count.
#pragma once

#include "platform/base/win_types.h"

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
// Milliseconds since the system started, sleep included; GetTickCount wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The service's 64-bit millisecond clock. The system keeps the count in 64 bits here, so it needs no wrap
// counter and no caller has to look at it every 49.7 days.
ULONGLONG TickCount64();
