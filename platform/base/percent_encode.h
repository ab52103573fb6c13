// Percent-encoding of text that goes into a URL.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Every byte except the unreserved ones (letters, digits, "-._~") and those in `keep` becomes "%XX".
std::string PercentEncode(std::string_view utf8, std::string_view keep = {});

}  // namespace zv
