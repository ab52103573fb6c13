/*
 * Answers two questions about a device number: which descriptor reads it unbuffered, and what its
 * logical sector size is. Opening tries the /dev/block entry first and then the node named in the
 * device's uevent, and both pass through the same check of st_rdev. The path and descriptor
 * variants of the sector size only fetch st_dev and share one lookup in /sys, which ends at 512
 * when nothing usable is found.
 */
#include "platform/base/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace zv {

namespace {

constexpr std::uint32_t kDefaultSector = 512;

bool ReadNumber(const std::string& file, std::uint32_t& value) {
  std::ifstream in(file);
  unsigned long v = 0;
  // Zero, text that is no number and values above 65536 count as unreadable; value then keeps what
  // it held.
  if (!(in >> v) || v == 0 || v > 65536) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::string SysBlockFolder(dev_t dev) {
  return "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The device's node under /dev as the kernel names it ("DEVNAME=vda" in its uevent).
std::string DeviceNodeOf(dev_t dev) {
  std::ifstream in(SysBlockFolder(dev) + "/uevent");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8 && line.find("..") == std::string::npos) {
      return "/dev/" + line.substr(8);
    }
  }
  return "";
}

int OpenIfDevice(const std::string& node, dev_t dev) {
  // O_DIRECT goes past the page cache, so reads on this descriptor must keep to the device's
  // alignment.
  const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // Only the device asked for: a node that names another one is not read.
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev) {
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenBlockDeviceForReads(dev_t dev) {
  if (major(dev) == 0) {
    errno = ENODEV;
    return -1;
  }
  const int fd = OpenIfDevice("/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)), dev);
  if (fd >= 0) return fd;
  const std::string node = DeviceNodeOf(dev);
  if (node.empty()) {
    errno = ENODEV;
    return -1;
  }
  return OpenIfDevice(node, dev);
}

std::uint32_t SectorSizeOfDevice(dev_t dev) {
  if (major(dev) == 0) return kDefaultSector;  // no block device behind it
  const std::string base = SysBlockFolder(dev);
  std::uint32_t size = 0;
  if (ReadNumber(base + "/queue/logical_block_size", size)) return size;
  // The entry in /sys/dev/block is a symbolic link, so ".." leads to the parent of the real
  // folder: for a partition the whole disk, which has the queue folder.
  if (ReadNumber(base + "/../queue/logical_block_size", size)) return size;  // a partition
  return kDefaultSector;
}

std::uint32_t SectorSizeOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return kDefaultSector;
  return SectorSizeOfDevice(st.st_dev);
}

std::uint32_t SectorSizeOfFd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return kDefaultSector;
  return SectorSizeOfDevice(st.st_dev);
}

}  // namespace zv
