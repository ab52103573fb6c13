// Key paths as the registry functions take them: names separated by single backslashes.
#pragma once

#include "platform/base/win_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv::win32 {

using RegistryKeyPath = std::vector<std::u16string>;

// An empty path names the key itself; one trailing backslash is allowed. A leading backslash or an empty
// name between two backslashes gives ERROR_BAD_PATHNAME.
DWORD SplitKeyPath(std::u16string_view path, RegistryKeyPath* names);

}  // namespace zv::win32
