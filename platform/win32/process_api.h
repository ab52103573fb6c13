// The calling process and thread, sleeping and the tick count.
#pragma once

#include "platform/base/win_types.h"

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
// Milliseconds since the system started, sleep included; GetTickCount wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
