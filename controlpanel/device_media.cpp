/*
 * Chooses the medium by the first rule that matches: the memory kinds, then what is known of the
 * disk.
 */
#include "controlpanel/device_media.h"

#include "controlpanel/volume_functions.h"

namespace zv {

DeviceMedia MediaOf(ULONG kind, const std::optional<VolumeDisk>& disk) {
  if (kind == DEVICE_KIND_SYSTEM_MEMORY) return DeviceMedia::SystemMemory;
  if (kind == DEVICE_KIND_UNMANAGED_MEMORY) return DeviceMedia::UnmanagedMemory;
  if (disk && disk->disk.mmc) return DeviceMedia::MemoryCard;
  if (disk && disk->disk.usb && disk->disk.removable) return DeviceMedia::UsbFlash;
  // With no disk known, a removable device counts as USB flash and other kinds end as HardDisk.
  if (!disk && kind == DEVICE_KIND_REMOVABLE) return DeviceMedia::UsbFlash;
  if (disk && !disk->disk.rotational) return DeviceMedia::SolidState;
  return DeviceMedia::HardDisk;
}

}  // namespace zv
