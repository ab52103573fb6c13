// Safe removal of a removable cache device.
#pragma once

#include <string_view>

namespace zv {

// `deviceName` is a volume's device name as the driver reports it (DioVolumeSlot::DeviceName).
// 0 when the device was ejected, 1 otherwise.
int EjectCacheDevice(std::u16string_view deviceName);

}  // namespace zv
