// The numbers of settings.ini as the programs take them, and who hears of a value that is not one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Decimal digits, or hexadecimal ones after "0x", with an optional minus sign and blanks around them, that fit
// an int; nullopt for anything else (an empty text, letters, a number that does not fit).
std::optional<int> ParseSettingNumber(std::u16string_view text);

// Told once per key and text of a value that cannot be read, with the file it is in and the default taken
// in its place.
using UnreadableSettingReporter = std::function<void(std::string_view key, std::u16string_view text,
                                                     std::string_view file, int defaultValue)>;

// Installs the reporter (an empty one: nobody is told) and returns the previous one. The new one hears again of
// values told before.
UnreadableSettingReporter SetUnreadableSettingReporter(UnreadableSettingReporter reporter);

// Tells the reporter, unless it was told of this key and text before.
void ReportUnreadableSetting(std::string_view key, std::u16string_view text, std::string_view file,
                             int defaultValue);

}  // namespace zv
