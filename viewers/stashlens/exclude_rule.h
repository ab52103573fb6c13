// The exclude rule offered for a cached file's name: by mask its extension (*.dll) or, without one, its
// name with any extension (readme.*); by path its folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Names are taken to their first 259 characters; nullopt when the name gives no rule of that kind or holds a
// control character.
std::optional<std::u16string> ExcludeRule(std::u16string_view name, bool byMask);

// Appends the rule as one line of exclude.ini in the data folder; false when the file cannot be written.
bool AppendExcludeRule(const std::u16string& rule);

}  // namespace zv
