// The images of the device list's image list: four cache-state overlays, one image per device kind, and the
// drive images of volumes that have a letter.
#pragma once

#include "controlpanel/device_media.h"
#include "driver/control_records.h"

namespace zv {

// Overlay images 0 to 3 are registered as overlays 1 to 4.
inline constexpr int OVERLAY_NONE = 0;
inline constexpr int OVERLAY_DISABLED = 1;
inline constexpr int OVERLAY_LOADED = 2;
inline constexpr int OVERLAY_NOT_LOADED = 3;

inline constexpr int IMAGE_SYSTEM_MEMORY = 8;
inline constexpr int IMAGE_REMOVABLE = 9;
inline constexpr int IMAGE_HARD_DISK = 10;
inline constexpr int IMAGE_UNMANAGED_MEMORY = 11;
inline constexpr int IMAGE_USB_FLASH_DRIVE = 12;
inline constexpr int IMAGE_MEMORY_CARD_DRIVE = 13;
inline constexpr int IMAGE_SOLID_STATE_DRIVE = 14;
inline constexpr int IMAGE_HARD_DISK_DRIVE = 15;
inline constexpr int IMAGE_PROGRAM = 16;  // the details panel with nothing selected

// A volume with a letter and a kind other than memory shows its drive; the others their kind.
int GetDeviceIcon(ULONG kind, DeviceMedia media, bool hasLetter);

}  // namespace zv
