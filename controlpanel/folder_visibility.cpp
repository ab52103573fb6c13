#include "controlpanel/folder_visibility.h"

#include "platform/host/block_disk.h"

namespace zv {

namespace {

// Block majors of floppy drives and of SCSI CD/DVD drives.
constexpr unsigned kFloppyMajor = 2;
constexpr unsigned kOpticalMajor = 11;

bool IsOpticalFileSystem(const std::string& fsType) { return fsType == "iso9660" || fsType == "udf"; }

}  // namespace

FolderVisibility::FolderVisibility(std::string hostRoot) : m_root(std::move(hostRoot)) {
  if (const std::optional<std::string> text = ReadOwnMountInfo(nullptr, m_root))
    m_mounts = ParseMountInfo(*text).value_or(std::vector<MountInfoEntry>{});
}

bool FolderVisibility::IsHiddenMount(const MountInfoEntry& mount) const {
  if (IsOpticalFileSystem(mount.fsType)) return true;
  if (mount.major == 0) return false;  // no block device under it
  const std::optional<BlockDisk> disk = BlockDiskOf(mount.major, mount.minor, m_root + "/sys");
  return disk && disk->removable && (disk->major == kFloppyMajor || disk->major == kOpticalMajor);
}

bool FolderVisibility::ShouldShow(const std::string& path) const {
  // The mount that shows the folder: the deepest mount point above it, the last of several stacked there.
  const MountInfoEntry* holder = nullptr;
  for (const MountInfoEntry& mount : m_mounts) {
    if (!PathIsAtOrBelow(path, mount.mountPoint)) continue;
    if (!holder || mount.mountPoint.size() >= holder->mountPoint.size()) holder = &mount;
  }
  return !holder || !IsHiddenMount(*holder);
}

}  // namespace zv
