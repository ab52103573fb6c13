#include "platform/host/volume_disks.h"

#include <utility>
#include <vector>

#include "platform/host/mount_info.h"
#include "platform/host/volume_map.h"

namespace zv {

namespace {

// The daemon's own views cover volume directories; the disk is under what they cover.
bool IsOwnView(const MountInfoEntry& mount) { return mount.fsType == "fuse.zenvaro"; }

std::optional<std::vector<MountInfoEntry>> ReadMounts(const std::string& root) {
  const auto text = ReadOwnMountInfo(nullptr, root);
  if (!text) return std::nullopt;
  auto mounts = ParseMountInfo(*text);
  if (!mounts) return std::nullopt;
  std::erase_if(*mounts, IsOwnView);
  return mounts;
}

// A mount of a device with an anonymous number (btrfs and the like) names its block device as its source.
std::optional<std::pair<unsigned, unsigned>> BlockDeviceOfMount(const MountInfoEntry& mount, const std::string& sys) {
  if (mount.major != 0) return std::make_pair(mount.major, mount.minor);
  constexpr std::string_view DEV = "/dev/";
  if (mount.source.compare(0, DEV.size(), DEV) != 0) return std::nullopt;
  return BlockDeviceNumber(mount.source.substr(DEV.size()), sys);
}

constexpr unsigned NO_DEVICE = ~0u;

}  // namespace

HostVolumeDisks::HostVolumeDisks(VolumeMap map, std::string hostRoot)
    : m_map(std::move(map)), m_root(std::move(hostRoot)) {}

std::optional<VolumeDisk> HostVolumeDisks::DiskOfVolume(std::u16string_view deviceName) {
  const VolumeMapEntry* entry = m_map.FindByDevice(deviceName);
  if (!entry) return std::nullopt;
  return DiskOfDirectory(entry->directory);
}

std::optional<VolumeDisk> HostVolumeDisks::SystemDisk() { return DiskOfDirectory("/"); }

std::optional<VolumeDisk> HostVolumeDisks::DiskOfDirectory(const std::string& directory) {
  const auto mounts = ReadMounts(m_root);
  if (!mounts) return std::nullopt;
  // By place alone: the directory may be covered by a view, so its own device number says nothing.
  const MountInfoEntry* mount = MountHolding(*mounts, directory, NO_DEVICE, NO_DEVICE);
  if (!mount) return std::nullopt;
  const std::string sys = m_root + "/sys";
  const auto device = BlockDeviceOfMount(*mount, sys);
  if (!device) return std::nullopt;
  const auto disk = BlockDiskOf(device->first, device->second, sys);
  if (!disk || (disk->major == 0 && disk->minor == 0)) return std::nullopt;

  VolumeDisk result;
  result.number = DiskNumber(disk->major, disk->minor);
  result.disk = *disk;
  const MountInfoEntry* rootMount = MountHolding(*mounts, "/", NO_DEVICE, NO_DEVICE);
  result.systemVolume = rootMount && rootMount->mountId == mount->mountId;
  return result;
}

}  // namespace zv
