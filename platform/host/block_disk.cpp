/*
 * Finds a device's folder through the sysfs link for its number, climbs from a partition to its
 * disk, and reads the disk's attributes there. Attributes that cannot be read fall back to
 * defaults, so only an unresolvable link makes BlockDiskOf fail.
 */
#include "platform/host/block_disk.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zv {

namespace {

bool ReadNumber(const std::string& path, int& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

std::optional<std::pair<unsigned, unsigned>> ReadDeviceNumber(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  unsigned major = 0, minor = 0;
  char tail = 0;
  // The extra %c catches trailing text: "8:1" converts two fields and passes, "8:1x" converts
  // three and is refused.
  if (!std::getline(in, text) || std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &tail) != 2)
    return std::nullopt;
  return std::make_pair(major, minor);
}

}  // namespace

std::optional<BlockDisk> BlockDiskOf(unsigned major, unsigned minor, const std::string& sysRoot) {
  const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return std::nullopt;
  BlockDisk disk;
  disk.sysPath = resolved;
  struct stat st {};
  const bool partition = stat((disk.sysPath + "/partition").c_str(), &st) == 0;
  // A partition's folder sits inside its disk's, so ".../sda/sda1" becomes ".../sda".
  if (partition) disk.sysPath.erase(disk.sysPath.rfind('/'));

  if (const auto number = ReadDeviceNumber(disk.sysPath + "/dev")) {
    disk.major = number->first;
    disk.minor = number->second;
  } else if (!partition) {
    disk.major = major;
    disk.minor = minor;
  }
  const std::string name = disk.sysPath.substr(disk.sysPath.rfind('/') + 1);
  int value = 0;
  disk.removable = ReadNumber(disk.sysPath + "/removable", value) && value == 1;
  // A failed read decides the result by itself, so what value holds from the line above does not
  // matter.
  disk.rotational = !ReadNumber(disk.sysPath + "/queue/rotational", value) || value != 0;
  disk.usb = disk.sysPath.find("/usb") != std::string::npos;
  disk.mmc = name.compare(0, 6, "mmcblk") == 0;
  return disk;
}

std::optional<std::pair<unsigned, unsigned>> BlockDeviceNumber(const std::string& name, const std::string& sysRoot) {
  // Keeps the name a single folder below class/block.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  return ReadDeviceNumber(sysRoot + "/class/block/" + name + "/dev");
}

}  // namespace zv
