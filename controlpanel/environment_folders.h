// Folder lists kept in environment variables (PATH, XDG_DATA_DIRS): colon-separated, empty parts ignored.
#pragma once

#include <string>
#include <vector>

namespace zv {

// The variable's value; empty when it is not set.
std::u16string EnvironmentText(const char16_t* name);
std::vector<std::u16string> EnvironmentFolders(const char16_t* name);

}  // namespace zv
