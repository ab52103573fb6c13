// The built-in English texts of the device list and its details panel.
#pragma once

#include <string_view>

namespace zv {

inline constexpr std::u16string_view TEXT_SYSTEM_MEMORY = u"System Memory";
inline constexpr std::u16string_view TEXT_ADVANCED_MEMORY_CACHE = u"Advanced Memory Cache";
inline constexpr std::u16string_view TEXT_REMOVABLE = u"Removable";
inline constexpr std::u16string_view TEXT_HARD_DISK = u"Hard disk";
inline constexpr std::u16string_view TEXT_ACTIVE = u"Active";
inline constexpr std::u16string_view TEXT_INACTIVE = u"Inactive";
// The driver does not answer: whether the cache is loaded cannot be told.
inline constexpr std::u16string_view TEXT_STATE_UNKNOWN = u"Unknown";
inline constexpr std::u16string_view TEXT_NONE_SELECTED = u"None selected";
inline constexpr std::u16string_view TEXT_NO_VALUE = u"-";
inline constexpr std::u16string_view TEXT_NOT_AVAILABLE = u"n/a";
inline constexpr std::u16string_view TEXT_SIZE_MB = u"%1!d! MB";
inline constexpr std::u16string_view TEXT_SPEED_LOW = u"%1!d! KB/s Warning! Low speed!";
inline constexpr std::u16string_view TEXT_SPEED = u"%1!d! KB/s";

}  // namespace zv
