// The device configuration dialog's ports on the real machine: the driver's volumes, the volumes' space and
// file systems, physical memory, the service's cache-now event and the driver's probes.
#pragma once

#include "controlpanel/conf_dev_ports.h"

namespace zv {

class SystemDeviceConfig final : public DeviceConfigSystem {
 public:
  DeviceList BuildDevices() override;
  std::optional<PartitionSpace> Space(const std::u16string& root) override;
  std::optional<std::u16string> FileSystem(const std::u16string& root) override;
  std::optional<PhysicalMemory> Memory() override;
  bool CacheNowSet() override;
  void ResetCacheNow() override;
};

class DriverDeviceProbes final : public DeviceConfigProbes {
 public:
  void MeasureSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& readSpeed,
                    LONG& seekTime) override;
  void DetectUnmanagedRam(DioUnmanagedMemory& result) override;
};

}  // namespace zv
