// Win32 error codes in words, as FormatMessage would give them, for messages a person reads.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace zv::win32 {

// The cause in words, without a final period; "unknown error" for a code this system never reports.
const char* Win32ErrorText(DWORD error);
// "Error:<code> (<cause>)": the number beside its cause, the form every failure message ends with.
std::string Win32ErrorWithText(DWORD error);

}  // namespace zv::win32
