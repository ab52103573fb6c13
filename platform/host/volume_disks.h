// The disks under the volume map's volumes, for the control panel's device list: which volumes share a
// disk, what kind of disk it is, and which disk and volume hold the system's root. Read from
// <hostRoot>/proc/self/mountinfo and <hostRoot>/sys, so that tests give a small tree of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/block_disk.h"
#include "platform/host/volume_map.h"

namespace zv {

struct VolumeDisk {
  std::int32_t number = -1;   // the same for every volume of one disk, never -1
  BlockDisk disk;
  bool systemVolume = false;  // the volume lies on the file system of "/"
};

class VolumeDisks {
 public:
  virtual ~VolumeDisks() = default;
  // The disk under the volume with this device name ("\Device\HarddiskVolume1"); nullopt when the volume is
  // not in the map or no disk lies under it (tmpfs).
  virtual std::optional<VolumeDisk> DiskOfVolume(std::u16string_view deviceName) = 0;
  // The disk that holds "/"; nullopt when none does (an overlay, tmpfs).
  virtual std::optional<VolumeDisk> SystemDisk() = 0;
};

class HostVolumeDisks : public VolumeDisks {
 public:
  // `hostRoot` is "" for the machine itself.
  HostVolumeDisks(VolumeMap map, std::string hostRoot = "");
  std::optional<VolumeDisk> DiskOfVolume(std::u16string_view deviceName) override;
  std::optional<VolumeDisk> SystemDisk() override;

 private:
  std::optional<VolumeDisk> DiskOfDirectory(const std::string& directory);

  VolumeMap m_map;
  std::string m_root;
};

}  // namespace zv
