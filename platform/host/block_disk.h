// The disk under a block device as sysfs describes it: a partition leads to the disk that holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

struct BlockDisk {
  std::string sysPath;      // the disk's folder in sysfs, links resolved
  unsigned major = 0;       // the disk's own device number (its "dev" attribute); 0:0 when sysfs lacks it
  unsigned minor = 0;
  bool removable = false;   // "removable" set: USB sticks, card readers
  bool rotational = true;   // "queue/rotational"; true when sysfs does not say
  bool usb = false;         // attached through USB
  bool mmc = false;         // an SD/MMC card
};

// The disk of block device major:minor (the device itself, or the disk of a partition) under `sysRoot`
// ("/sys" but for tests); nullopt when sysfs does not know the device.
std::optional<BlockDisk> BlockDiskOf(unsigned major, unsigned minor, const std::string& sysRoot = "/sys");

// The number that names a disk among the machine's disks: its device number packed into 31 bits (major numbers
// stay below 2048 and minors below 2^20, as the kernel hands them out).
inline std::int32_t DiskNumber(unsigned major, unsigned minor) {
  return static_cast<std::int32_t>(((major & 0x7ffu) << 20) | (minor & 0xfffffu));
}

// The device number of the block device named `name` ("sda1"), from sysfs's class folder; nullopt when unknown.
std::optional<std::pair<unsigned, unsigned>> BlockDeviceNumber(const std::string& name,
                                                               const std::string& sysRoot = "/sys");

}  // namespace zv
