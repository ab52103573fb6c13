// Filling the inserts of texts from the string table. The texts come from language packs, so a conversion the
// formatter does not know, or an insert without an argument, stays in the text as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv {

using TextArgument = std::variant<std::int64_t, std::uint64_t, std::u16string, double>;

// printf-style conversions in order: %d %i %u %x %X %s with an optional "0" flag and a width, %f with an
// optional precision (".2"; a text argument shows as it is, for a figure that has no value), and "%%".
std::u16string FormatPrintf(std::u16string_view text, const std::vector<TextArgument>& arguments);

// Numbered inserts "%1" .. "%9", each with an optional "!printf-conversion!" ("%2!s!", "%3!d!"); insert n takes
// argument n - 1.
std::u16string FormatInserts(std::u16string_view text, const std::vector<TextArgument>& arguments);

// Text that markup shows as it is: "&", "<", ">" and the double quote as entities.
std::u16string EscapeMarkup(std::u16string_view text);

}  // namespace zv
