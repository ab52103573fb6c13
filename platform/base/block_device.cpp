#include "platform/base/block_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace zv {

namespace {

constexpr std::uint32_t kDefaultSector = 512;

bool ReadNumber(const std::string& file, std::uint32_t& value) {
  std::ifstream in(file);
  unsigned long v = 0;
  if (!(in >> v) || v == 0 || v > 65536) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::uint32_t SectorSizeOfDevice(dev_t dev) {
  if (major(dev) == 0) return kDefaultSector;  // no block device behind it
  const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::uint32_t size = 0;
  if (ReadNumber(base + "/queue/logical_block_size", size)) return size;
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
