// Case folding for names that Windows compares without regard to case (registry keys and values). Covers
// the Latin, Greek and Cyrillic letters; units of other scripts compare as they are.
#pragma once

#include <string>
#include <string_view>

namespace zv {

char16_t UpcaseUnit(char16_t unit);
std::u16string Upcase(std::u16string_view text);

}  // namespace zv
