// Whether a path names a program: on this platform a regular file (links followed) with an execute bit.
#pragma once

#include <string_view>

namespace zv::win32 {

bool IsProgramFile(std::u16string_view path);

}  // namespace zv::win32
