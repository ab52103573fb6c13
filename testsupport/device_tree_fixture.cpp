/*
 * Builds the machine from plain files, folders and symlinks in a temporary folder. A disk or
 * partition gets a folder under sys/devices and two links to it, one by device number and one by
 * name, while a mount only appends a line to the mount table. The constructor makes the link
 * folders and an empty table first, so a tree without disks can be read too.
 */
#include "testsupport/device_tree_fixture.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zvtest {

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Throws when the link exists already, so adding the same disk or partition twice fails.
void Link(const std::string& target, const std::string& link) {
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  std::filesystem::create_directory_symlink(target, link);
}

std::string Number(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

}  // namespace

std::string PartitionName(const std::string& disk, unsigned number) {
  // "sda" with 1 gives "sda1", and "mmcblk0" with 1 gives "mmcblk0p1". The empty check comes first
  // because back() needs a character.
  const bool digit = !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
  return disk + (digit ? "p" : "") + std::to_string(number);
}

DeviceTree::DeviceTree() {
  WriteText(m_dir.path() + "/proc/self/mountinfo", "");
  std::filesystem::create_directories(m_dir.path() + "/sys/dev/block");
  std::filesystem::create_directories(m_dir.path() + "/sys/class/block");
}

void DeviceTree::AddDisk(const DiskFacts& disk) {
  const std::string sys = m_dir.path() + "/sys";
  const std::string folder = sys + "/devices/" + disk.bus + "/block/" + disk.name;
  WriteText(folder + "/dev", Number(disk.major, disk.minor) + "\n");
  WriteText(folder + "/removable", disk.removable ? "1\n" : "0\n");
  WriteText(folder + "/queue/rotational", disk.rotational ? "1\n" : "0\n");
  Link(folder, sys + "/dev/block/" + Number(disk.major, disk.minor));
  Link(folder, sys + "/class/block/" + disk.name);
}

void DeviceTree::AddPartition(const DiskFacts& disk, unsigned number) {
  const std::string sys = m_dir.path() + "/sys";
  const std::string name = PartitionName(disk.name, number);
  // The partition's folder lies inside its disk's folder, as in sysfs, so a reader finds the disk
  // as the parent.
  const std::string folder = sys + "/devices/" + disk.bus + "/block/" + disk.name + "/" + name;
  // Partition 2 of disk 8:0 becomes 8:2.
  WriteText(folder + "/dev", Number(disk.major, disk.minor + number) + "\n");
  WriteText(folder + "/partition", std::to_string(number) + "\n");
  Link(folder, sys + "/dev/block/" + Number(disk.major, disk.minor + number));
  Link(folder, sys + "/class/block/" + name);
}

void DeviceTree::Mount(const std::string& mountPoint, unsigned major, unsigned minor, const std::string& source,
                       const std::string& fsType) {
  AppendMountLine(major, minor, mountPoint, fsType, "/dev/" + source);
}

void DeviceTree::MountWithoutDisk(const std::string& mountPoint, const std::string& fsType, const std::string& source) {
  // Major 0 is what Linux gives file systems without a block device. The minor follows the mount
  // id, which grows with every line, so these mounts differ: as the first mount of a tree, one
  // gets 0:60.
  AppendMountLine(0, 40 + m_nextMountId, mountPoint, fsType, source);
}

void DeviceTree::AppendMountLine(unsigned major, unsigned minor, const std::string& mountPoint,
                                 const std::string& fsType, const std::string& source) {
  std::ofstream out(m_dir.path() + "/proc/self/mountinfo", std::ios::app);
  const unsigned id = m_nextMountId++;
  // The order is that of mountinfo, with the type and source after the lone dash. A first mount of
  // sda1 on /data reads "20 1 8:1 / /data rw,relatime shared:20 - ext4 /dev/sda1 rw".
  out << id << " 1 " << Number(major, minor) << " / " << mountPoint << " rw,relatime shared:" << id << " - "
      << fsType << " " << source << " rw\n";
}

}  // namespace zvtest
