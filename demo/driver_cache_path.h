// The cache file's path within a volume as the driver names it, for user-mode code that cannot include the
// driver's kernel headers beside the user-mode ones.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

std::u16string DriverCachePath(std::uint32_t cacheFileIndex, std::uint32_t cacheFileSuffix);

}  // namespace zv
