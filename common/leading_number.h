// The leading decimal number of a text as "%d" reads it: blanks, a sign and digits, clamped to an int.
#pragma once

#include <optional>
#include <string_view>

namespace zv {

// nullopt when the text does not start with a number.
std::optional<int> ParseLeadingNumber(std::u16string_view text);
// fallback when the text does not start with a number.
int LeadingNumber(std::u16string_view text, int fallback);

}  // namespace zv
