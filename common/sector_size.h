// The sector size of the volume that holds a cache file, which is the cache file's page size.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Bytes per sector of the volume that holds the path; 4096 when that cannot be told.
std::uint32_t GetSectorSize(LPCWSTR path);

// The root GetSectorSize asks about: "X:\" for a drive path; for a device path
// ("\\?\GLOBALROOT\Device\<name>\ZENVARO\<file>") the device root with its trailing backslash.
std::optional<std::u16string> SectorQueryRoot(std::u16string_view path);

}  // namespace zv
