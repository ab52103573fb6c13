// Facts about the device under a path that the Windows layers report as volume properties.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zv {

// Logical sector size of the block device that holds the path (or the open fd); 512 for file systems
// without a block device (tmpfs) and when the device cannot be told.
std::uint32_t SectorSizeOfPath(const std::string& path);
std::uint32_t SectorSizeOfFd(int fd);
// The same for the device number of a file system (st_dev) or of a block device (st_rdev).
std::uint32_t SectorSizeOfDevice(dev_t device);

// The block device that holds a file system (its st_dev), opened read-only for unbuffered reads; -1 with errno
// set when there is none (ENODEV: tmpfs and other file systems without a device) or it cannot be opened.
int OpenBlockDeviceForReads(dev_t device);

}  // namespace zv
