/*
 * Copies the driver's formatted path into an owned string before the temporary behind View() is
 * gone.
 */
#include "demo/driver_cache_path.h"

#include "driver/cache_path.h"

namespace zv {

std::u16string DriverCachePath(std::uint32_t cacheFileIndex, std::uint32_t cacheFileSuffix) {
  return std::u16string(FormatCachePath(cacheFileIndex, cacheFileSuffix).View());
}

}  // namespace zv
