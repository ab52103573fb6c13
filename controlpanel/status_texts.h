// The built-in English texts of the status line.
#pragma once

#include <string_view>

namespace zv {

// Holds the status line's texts; only this first one carries format marks, which the status timers
// fill in: "%d" becomes the number and "%%" a single percent sign, so 42 gives "Building cache
// (42%)".
inline constexpr std::u16string_view TEXT_BUILDING_CACHE = u"Building cache (%d%%)";
inline constexpr std::u16string_view TEXT_DRIVER_VERSION_MISMATCH = u"Driver version mismatch";
inline constexpr std::u16string_view TEXT_DRIVER_NOT_LOADED = u"Driver is not loaded";
inline constexpr std::u16string_view TEXT_SERVICE_NOT_RUNNING = u"Service is not running";
inline constexpr std::u16string_view TEXT_NO_CACHE_DRIVES = u"No cache drives";
inline constexpr std::u16string_view TEXT_PAUSED = u"Paused";
inline constexpr std::u16string_view TEXT_ACTIVE_POWER_SAVE = u"Active (power save mode)";
inline constexpr std::u16string_view TEXT_STATUS_ACTIVE = u"Active";

}  // namespace zv
