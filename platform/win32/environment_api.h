// The process environment with Windows semantics: names compared without regard to ASCII case, "%NAME%"
// references expanded.
#pragma once

#include "platform/base/win_types.h"

// The value's length without the terminator when it fits `size`, else the size it needs with the terminator;
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// Replaces every "%NAME%" of a set variable by its value and leaves the others as they are. Returns the size
// the result needs with its terminator (the result is written only when that fits `size`); 0 on bad input.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
