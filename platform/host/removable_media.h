// Whether a block device holds removable media, as sysfs tells it.
#pragma once

#include <string>

namespace zv {

// True when the disk of block device major:minor (the device itself, or the disk of a partition) has the
// sysfs attribute "removable" set (USB sticks, card readers) or is an SD/MMC card ("mmcblk"). False when sysfs
// does not know the device. `sysRoot` is "/sys" but for tests.
bool BlockDeviceIsRemovable(unsigned major, unsigned minor, const std::string& sysRoot = "/sys");

}  // namespace zv
