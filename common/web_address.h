// Addresses the programs hand to the user's browser.
#pragma once

#include <string_view>

namespace zv {

// An http or https address with a host, and nothing in it that a URL may not hold raw.
bool IsWebAddress(std::u16string_view url);

}  // namespace zv
