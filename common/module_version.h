// The running program's file version.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

// The file version's most and least significant halves; false when the program has no version or a call
// fails.
bool GetModuleVersion(DWORD& ms, DWORD& ls);

}  // namespace zv
