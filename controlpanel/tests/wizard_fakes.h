// A machine the wizard's detection runs on in tests: devices, measurements, free space and memory set by the
// test; pauses return at once and are written down.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "controlpanel/wizard_progress_worker.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "platform/win32/sync_api.h"
#include "ui/resource_string.h"

namespace zvtest {

constexpr ULONGLONG MiB = 1ull << 20;
constexpr ULONGLONG GiB = 1ull << 30;

struct Speed {
  LONG read;  // bytes per second
  LONG seek;  // microseconds
};

// A device of `kind` whose partitions are volumes `firstVolume`, `firstVolume` + 1, ...
inline zv::DeviceRecord Device(ULONG kind, ULONGLONG firstVolume, int partitions = 1, std::u16string label = u"") {
  zv::DeviceRecord device;
  device.Kind = kind;
  for (int i = 0; i < partitions; ++i) {
    zv::PartitionRecord partition;
    partition.VolumeId = firstVolume + static_cast<ULONGLONG>(i);
    partition.DeviceName = u"\\Device\\HarddiskVolume" + std::u16string(1, static_cast<char16_t>(u'0' + firstVolume + i));
    partition.Label = label;
    partition.DriveLetter = static_cast<char16_t>(u'C' + firstVolume + i);
    device.Partitions.push_back(partition);
  }
  return device;
}

inline std::u16string RootOf(const zv::DeviceRecord& device, int partition) {
  return zv::PartitionRootPath(device, partition);
}

// A text of the control panel's own English string table.
inline std::u16string Text(unsigned id) {
  if (!zv::win32::SetProgramResources(zv::BuiltInResourceText())) return u"<malformed string table>";
  return zv::ui::ResourceString(id);
}

class FakeMachine : public zv::DetectionMachine {
 public:
  zv::DeviceList devices;
  std::map<ULONGLONG, Speed> speeds;           // by volume id; missing: the measurement failed
  std::map<std::u16string, ULONGLONG> free;   // by root path; missing: cannot be read
  ULONGLONG physical = 4 * GiB;
  zv::DioUnmanagedMemory hidden{zv::DIO_UM_NONE_FOUND, 0};
  std::vector<DWORD> pauses;
  std::vector<ULONGLONG> measured;
  // Set after this many measurements, as a user cancelling while one runs.
  int stopAfterMeasurements = -1;
  HANDLE stopToSet = nullptr;

  zv::DeviceList ListDevices() override { return devices; }
  zv::DioUnmanagedMemory DetectHiddenMemory() override { return hidden; }
  void Measure(ULONGLONG volumeId, HANDLE, LONG& readSpeed, LONG& seekTime) override {
    measured.push_back(volumeId);
    const auto found = speeds.find(volumeId);
    readSpeed = found == speeds.end() ? 0 : found->second.read;
    seekTime = found == speeds.end() ? 0 : found->second.seek;
    if (static_cast<int>(measured.size()) == stopAfterMeasurements) SetEvent(stopToSet);
  }
  std::optional<ULONGLONG> FreeSpace(const std::u16string& root) override {
    const auto found = free.find(root);
    if (found == free.end()) return std::nullopt;
    return found->second;
  }
  ULONGLONG PhysicalMemory() override { return physical; }
  bool Pause(HANDLE stopEvent, DWORD milliseconds) override {
    pauses.push_back(milliseconds);
    return stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
  }
};

}  // namespace zvtest
