// A small machine for tests of the device list: a sysfs tree with disks and partitions, and a mount table,
// under a folder of the test's own, read as <root>/sys and <root>/proc/self/mountinfo.
#pragma once

#include <string>

#include "testsupport/temp_dir.h"

namespace zvtest {

struct DiskFacts {
  std::string name;       // "sda", "mmcblk0"
  std::string bus;        // the folders above "block" under sys/devices: "pci0000:00/ata1/host0"
  unsigned major = 8;
  unsigned minor = 0;
  bool removable = false;
  bool rotational = true;
};

class DeviceTree {
 public:
  DeviceTree();

  const std::string& root() const { return m_dir.path(); }

  void AddDisk(const DiskFacts& disk);
  // A partition of a disk added before: "<disk><number>" ("p" between them for names ending in a digit), with
  // the disk's minor + number.
  void AddPartition(const DiskFacts& disk, unsigned number);
  // A mount line of block device major:minor, named in sysfs as `source` below /dev.
  void Mount(const std::string& mountPoint, unsigned major, unsigned minor, const std::string& source,
             const std::string& fsType = "ext4");
  // A mount of a file system without a disk (tmpfs, overlay) or of another kind (the daemon's views).
  void MountWithoutDisk(const std::string& mountPoint, const std::string& fsType, const std::string& source);

 private:
  void AppendMountLine(unsigned major, unsigned minor, const std::string& mountPoint, const std::string& fsType,
                       const std::string& source);

  TempDir m_dir{"devtree"};
  unsigned m_nextMountId = 20;
};

// The name of partition `number` of a disk.
std::string PartitionName(const std::string& disk, unsigned number);

}  // namespace zvtest
