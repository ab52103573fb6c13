/*
 * Resolves a device number to its disk through sysfs and answers from that disk's two flags.
 */
#include "platform/host/removable_media.h"

#include "platform/host/block_disk.h"

namespace zv {

bool BlockDeviceIsRemovable(unsigned major, unsigned minor, const std::string& sysRoot) {
  const std::optional<BlockDisk> disk = BlockDiskOf(major, minor, sysRoot);
  return disk && (disk->removable || disk->mmc);
}

}  // namespace zv
