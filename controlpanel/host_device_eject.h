// The ejection on Linux. A volume's disk is the one below its directory in the mount table; disks and floppies
// ("fd*") are the whole devices of /sys/class/block. An eject request first has the daemon let go of each of
// its volumes on the disk, then unmounts the disk's file systems, then takes the disk away: a loop device is
// detached; another disk is powered off by udisks2 when it runs, else removed through sysfs. A volume or file
// system still in use ("busy") is the veto, and the daemon then takes back the volumes it let go of.
#pragma once

#include <string>
#include <vector>

#include "controlpanel/device_eject.h"
#include "platform/host/volume_map.h"

namespace zv {

// Whether this process may unmount file systems, which only root (CAP_SYS_ADMIN) may.
bool MayUnmountFileSystems();

class HostDeviceEjectSystem : public DeviceEjectSystem {
 public:
  // `hostRoot` is "" for the machine itself; below it the mount table and sysfs are read.
  explicit HostDeviceEjectSystem(VolumeMap map, std::string hostRoot = "");

  std::optional<std::int32_t> VolumeDeviceNumber(std::u16string_view deviceName) override;
  std::optional<std::vector<DeviceInterface>> PresentInterfaces(DeviceInterfaceClass interfaceClass) override;
  bool RequestEject(const std::string& instance) override;
  void Sleep(unsigned milliseconds) override;

 private:
  // False on a veto or a failure of the daemon's; the volumes let go of so far are added to *released.
  bool ReleaseVolumesOn(std::int32_t diskNumber, std::vector<std::u16string>* released);
  bool UnmountFileSystemsOn(const std::string& disk);
  bool TakeAway(const std::string& disk);

  VolumeMap m_map;
  std::string m_root;
};

}  // namespace zv
