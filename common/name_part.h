// The name a Windows path ends in.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The part of a path after its last backslash (the whole path when it has none).
std::u16string NamePart(std::u16string_view path);

}  // namespace zv
