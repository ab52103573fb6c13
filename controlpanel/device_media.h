// What a device is made of, for its icon and its description.
#pragma once

#include <optional>

#include "driver/control_records.h"
#include "platform/host/volume_disks.h"

namespace zv {

enum class DeviceMedia { SystemMemory, UnmanagedMemory, UsbFlash, MemoryCard, SolidState, HardDisk };

// From the device kind and the disk under the volume (none when it is not known).
DeviceMedia MediaOf(ULONG kind, const std::optional<VolumeDisk>& disk);

}  // namespace zv
