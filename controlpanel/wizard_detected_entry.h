// The text of one device in the wizard's list of detected devices: its name and proposed size, the verdict,
// its speed against the system disk's and why it is or is not recommended, as markup.
#pragma once

#include <functional>
#include <string>

#include "controlpanel/device_list.h"

namespace zv {

struct DeviceVerdict {
  bool recommended = false;
  bool highly = false;   // memory, or a disk that seeks and reads faster than the system disk
  bool fastSeek = false;
  bool fastRead = false;
  bool bigEnough = false;
};

// Judges the device against the system disk's speed (bytes per second) and seek time (microseconds).
DeviceVerdict JudgeDevice(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek);

// The device's score over the system disk's plus 1, in tenths; -1 when the system disk has no score.
int SpeedRatioTenths(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek);

std::u16string DetectedEntryText(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek,
                                 const std::function<std::u16string(unsigned)>& text);

}  // namespace zv
