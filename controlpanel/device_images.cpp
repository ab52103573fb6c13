/*
 * Picks a list image in two stages: a lettered volume that is not memory gets the drive image of
 * its media, and whatever that leaves open is decided by the device kind.
 */
#include "controlpanel/device_images.h"

#include "controlpanel/volume_functions.h"

namespace zv {

int GetDeviceIcon(ULONG kind, DeviceMedia media, bool hasLetter) {
  const bool memory = kind == DEVICE_KIND_SYSTEM_MEMORY || kind == DEVICE_KIND_UNMANAGED_MEMORY;
  if (hasLetter && !memory) {
    switch (media) {
      case DeviceMedia::UsbFlash: return IMAGE_USB_FLASH_DRIVE;
      case DeviceMedia::MemoryCard: return IMAGE_MEMORY_CARD_DRIVE;
      case DeviceMedia::SolidState: return IMAGE_SOLID_STATE_DRIVE;
      case DeviceMedia::HardDisk: return IMAGE_HARD_DISK_DRIVE;
      default: break;
    }
  }
  switch (kind) {
    case DEVICE_KIND_REMOVABLE: return IMAGE_REMOVABLE;
    case DEVICE_KIND_HARD_DISK: return IMAGE_HARD_DISK;
    case DEVICE_KIND_UNMANAGED_MEMORY: return IMAGE_UNMANAGED_MEMORY;
    // System memory has no case of its own and shares this image with any kind not listed above.
    default: return IMAGE_SYSTEM_MEMORY;
  }
}

}  // namespace zv
