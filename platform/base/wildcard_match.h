// Windows name patterns: "*" matches any run of characters, "?" any one.
#pragma once

#include <string_view>

namespace zv {

enum class NameCase { Sensitive, AsciiInsensitive };

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name, NameCase nameCase);

}  // namespace zv
