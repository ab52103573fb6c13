// Windows paths to POSIX paths. Drive paths and "\\?\GLOBALROOT\Device\..." paths go through the volume map;
// their ".." cannot climb above the volume's root, as on Windows. POSIX paths (absolute or relative) are taken
// as they are, except that a backslash separates components as on Windows.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv::win32 {

// The POSIX path, or nullopt with the Win32 error in *error.
std::optional<std::string> ResolvePath(std::u16string_view path, DWORD* error);

}  // namespace zv::win32
