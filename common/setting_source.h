// Where the language, web-link and help code reads the programs' settings: section, name and default in, the
// value out, the current user's value first and the local machine's after it: the settings store's
// GetSettingString unless a test plugs in a fake.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zv {

using SettingStringReader = std::function<std::u16string(
    std::u16string_view section, std::u16string_view name, std::u16string_view defaultValue)>;

// Installs the reader (an empty one restores the default reader) and returns the previous one.
SettingStringReader SetSettingStringReader(SettingStringReader reader);

std::u16string ReadSettingString(std::u16string_view section, std::u16string_view name,
                                 std::u16string_view defaultValue);

}  // namespace zv
