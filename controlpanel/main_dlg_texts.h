// The main window's built-in English: its labels, menus and questions.
#pragma once

#include <string_view>

namespace zv {

inline constexpr std::u16string_view TEXT_BUILD_CACHE_NOW_BUTTON = u"&Build cache now";
inline constexpr std::u16string_view TEXT_BUILD_CACHE_FILES_NOW = u"&Build cache files now";
inline constexpr std::u16string_view TEXT_STOP_BUILD_CACHE = u"&Stop build cache";
inline constexpr std::u16string_view TEXT_FIRST_RUN_CAPTION = u"Zenvaro First Run";
inline constexpr std::u16string_view TEXT_FIRST_RUN_QUESTION =
    u"You are running Zenvaro for the first time.\n\nWould you like to select and enable a cache device right now?";
inline constexpr std::u16string_view TEXT_LANGUAGE_BUILT_IN = u"English";

// The help file the help command and F1 open.
inline constexpr std::u16string_view HELP_FILE = u"Zenvaro.chm";

}  // namespace zv
