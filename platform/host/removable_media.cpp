#include "platform/host/removable_media.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace zv {

bool BlockDeviceIsRemovable(unsigned major, unsigned minor, const std::string& sysRoot) {
  const std::string link = sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) == nullptr) return false;
  std::string disk = resolved;
  struct stat st {};
  if (stat((disk + "/partition").c_str(), &st) == 0) disk.erase(disk.rfind('/'));

  if (disk.compare(disk.rfind('/') + 1, 6, "mmcblk") == 0) return true;
  std::ifstream in(disk + "/removable");
  int removable = 0;
  return (in >> removable) && removable == 1;
}

}  // namespace zv
