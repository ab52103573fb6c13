/*
 * Gathers what is known of the device under a directory. The first overload reads the live mount
 * table and passes it with /sys to the second, which resolves the directory, finds its mount,
 * looks for a block device and takes sector size and removability from it. HostfsVolumeOptions
 * then turns such facts into mount options.
 */
#include "platform/host/volume_facts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/block_device.h"
#include "platform/host/mount_info.h"
#include "platform/host/removable_media.h"

namespace zv {

namespace {

// Returns nullopt so that a caller can report and leave in one statement; `error` may be null.
std::optional<VolumeFacts> Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<VolumeFacts> VolumeFactsOf(const std::string& directory, VolumeKind kind, std::string* error) {
  const std::optional<std::string> text = ReadOwnMountInfo(error);
  if (!text) return std::nullopt;
  return VolumeFactsOf(directory, kind, *text, "/sys", error);
}

std::optional<VolumeFacts> VolumeFactsOf(const std::string& directory, VolumeKind kind, std::string_view mountInfo,
                                         const std::string& sysRoot, std::string* error) {
  char canonical[PATH_MAX];
  struct stat st {};
  if (realpath(directory.c_str(), canonical) == nullptr || stat(canonical, &st) != 0) {
    return Fail(error, directory + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(error, directory + " is not a directory");
  const auto mounts = ParseMountInfo(mountInfo, error);
  if (!mounts) return std::nullopt;

  VolumeFacts facts;
  facts.major = major(st.st_dev);
  facts.minor = minor(st.st_dev);
  // Finding no mount is not a failure: the three strings stay empty, and the source is then not
  // tried as a device below.
  if (const MountInfoEntry* mount = MountHolding(*mounts, canonical, facts.major, facts.minor)) {
    facts.mountPoint = mount->mountPoint;
    facts.fsType = mount->fsType;
    facts.source = mount->source;
  }

  // Device numbers with major 0 are anonymous: tmpfs and the like have no disk, but btrfs and others mounted
  // from a device name it as their source.
  dev_t block = st.st_dev;
  if (major(block) == 0) {
    struct stat source {};
    const bool fromDevice = !facts.source.empty() && facts.source.front() == '/' &&
                            stat(facts.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode);
    // st_rdev is the device the node stands for, while st_dev would be the file system that holds
    // the node. A source such as "tmpfs" has no leading slash and gives 0, no disk.
    block = fromDevice ? source.st_rdev : 0;
  }
  if (block != 0) {
    facts.hasBlockDevice = true;
    facts.blockMajor = major(block);
    facts.blockMinor = minor(block);
    facts.sectorSize = SectorSizeOfDevice(block);
    facts.removable = BlockDeviceIsRemovable(facts.blockMajor, facts.blockMinor, sysRoot);
  }
  // Comes last so that the given kind overrules sysfs; any other kind keeps what was found.
  if (kind == VolumeKind::Removable) facts.removable = true;
  if (kind == VolumeKind::Ram) facts.removable = false;
  return facts;
}

zvnt::hostfs::VolumeOptions HostfsVolumeOptions(const VolumeFacts& facts) {
  zvnt::hostfs::VolumeOptions options;
  options.characteristics = facts.removable ? FILE_REMOVABLE_MEDIA : 0;
  options.sectorSize = facts.sectorSize;
  return options;
}

}  // namespace zv
