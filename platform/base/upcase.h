// Case folding for names that Windows compares without regard to case (file names, registry keys and
// values): simple mappings of Latin, Greek, Cyrillic and fullwidth letters; other units stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace zv {

char16_t UpcaseUnit(char16_t unit);
std::u16string Upcase(std::u16string_view text);

}  // namespace zv
