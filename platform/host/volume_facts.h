// What the daemon tells the kernel model about a volume directory: the sector size and removable media of the
// device behind it, and where it is mounted from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/volume_map.h"
#include "platform/nt/hostfs/hostfs.h"

namespace zv {

struct VolumeFacts {
  unsigned major = 0;          // the directory's device number (st_dev)
  unsigned minor = 0;
  bool hasBlockDevice = false; // false for tmpfs and the other file systems without a disk
  unsigned blockMajor = 0;     // the block device behind it: st_dev, or the mount source for btrfs and the like
  unsigned blockMinor = 0;
  std::uint32_t sectorSize = 512;
  bool removable = false;
  std::string mountPoint;
  std::string fsType;
  std::string source;
};

// Facts about `directory` (made canonical first), taken before a view is mounted over it. The volume map's kind wins where it says removable or RAM (a
// RAM volume is never removable). nullopt with the reason in *error when the directory or the mount table
// cannot be read.
std::optional<VolumeFacts> VolumeFactsOf(const std::string& directory, VolumeKind kind, std::string* error = nullptr);

// The same from a mount table given as text; the sysfs under `sysRoot` decides removable media.
std::optional<VolumeFacts> VolumeFactsOf(const std::string& directory, VolumeKind kind, std::string_view mountInfo,
                                         const std::string& sysRoot, std::string* error = nullptr);

// What hostfs needs to mount the volume as the real device would show it.
zvnt::hostfs::VolumeOptions HostfsVolumeOptions(const VolumeFacts& facts);

}  // namespace zv
