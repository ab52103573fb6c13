// Matching of exclude-list masks against file names: "*" is any run of units (none included), "?" any one.
// Case-sensitive; callers upper-case both sides first.
#pragma once

#include <string_view>

namespace zv {

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);

}  // namespace zv
