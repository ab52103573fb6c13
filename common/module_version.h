// The running program's file version.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace zv {

// The file version's most and least significant halves; false when the program has no version or a call
// fails.
bool GetModuleVersion(DWORD& ms, DWORD& ls);

// "a.b.c.d": the high and low words of the most significant half, then of the least significant half.
std::string FileVersionText(DWORD ms, DWORD ls);

}  // namespace zv
