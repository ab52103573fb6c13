// What the device configuration dialog needs from outside its window: facts about the machine, the probes
// of the candidate devices, the allocation that writes a configuration, and the configuration wizard.
#pragma once

#include "controlpanel/device_list.h"
#include "driver/control_records.h"
#include "platform/base/win_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

struct PartitionSpace {
  std::uint64_t availableBytes = 0;  // free to the caller
  std::uint64_t totalBytes = 0;
};

struct PhysicalMemory {
  std::uint64_t availableBytes = 0;
  std::uint64_t totalBytes = 0;
};

class DeviceConfigSystem {
 public:
  virtual ~DeviceConfigSystem() = default;
  virtual DeviceList BuildDevices() = 0;
  // Of the volume with this root; nullopt when it cannot be asked.
  virtual std::optional<PartitionSpace> Space(const std::u16string& root) = 0;
  virtual std::optional<std::u16string> FileSystem(const std::u16string& root) = 0;
  virtual std::optional<PhysicalMemory> Memory() = 0;
  // The service's cache-now event: set while a build is asked for or runs. Absent counts as not set.
  virtual bool CacheNowSet() = 0;
  virtual void ResetCacheNow() = 0;
};

class DeviceConfigProbes {
 public:
  virtual ~DeviceConfigProbes() = default;
  // On a worker thread; returns soon after `stopEvent` is set.
  virtual void MeasureSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& readSpeed,
                            LONG& seekTime) = 0;
  virtual void DetectUnmanagedRam(DioUnmanagedMemory& result) = 0;
};

// Writes the wanted configuration to the disks (the allocation dialog), modally over the dialog.
class CacheAllocationRunner {
 public:
  virtual ~CacheAllocationRunner() = default;
  virtual void Run(const DeviceList& wanted, const DeviceList& inForce) = 0;
};

inline constexpr int WIZARD_FINISHED = 1;

// Runs the configuration wizard modally over the dialog; WIZARD_FINISHED when it wrote a configuration.
class DeviceConfigWizard {
 public:
  virtual ~DeviceConfigWizard() = default;
  virtual int Run() = 0;
};

}  // namespace zv
