// The wizard's device detection: lists the devices, looks for hidden memory, measures every device, proposes
// a partition and a size for each and recommends the best. It runs on the progress page's task thread, paces
// its log with pauses, and ends soon after its stop event is set.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "controlpanel/device_list.h"
#include "driver/control_records.h"
#include "platform/base/win_types.h"

namespace zv {

class VolumeDisks;

// What the detection asks of the machine.
class DetectionMachine {
 public:
  virtual ~DetectionMachine() = default;
  virtual DeviceList ListDevices() = 0;
  virtual DioUnmanagedMemory DetectHiddenMemory() = 0;
  // Read speed in bytes per second and seek time in microseconds, both 0 when the measurement failed; ends
  // early when `stopEvent` is set.
  virtual void Measure(ULONGLONG volumeId, HANDLE stopEvent, LONG& readSpeed, LONG& seekTime) = 0;
  // Bytes free to the caller under a root; nullopt when it cannot be read.
  virtual std::optional<ULONGLONG> FreeSpace(const std::u16string& root) = 0;
  virtual ULONGLONG PhysicalMemory() = 0;
  // Waits `milliseconds`, or less when `stopEvent` is set; whether it was set.
  virtual bool Pause(HANDLE stopEvent, DWORD milliseconds) = 0;
};

// Where the detection reports; called on the task's thread.
class DetectionReport {
 public:
  virtual ~DetectionReport() = default;
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::u16string& text) = 0;
  virtual void SetProgress(int position) = 0;
};

inline constexpr DWORD DETECTION_PAUSE_MS = 2000;
inline constexpr DWORD DETECTION_MEASURE_MS = 20000;

// Runs the detection up to its last log line, which the caller writes with the results; nullopt when it
// was stopped before.
std::optional<DeviceList> DetectDevices(DetectionMachine& machine, DetectionReport& report, HANDLE stopEvent,
                                        bool detectHiddenMemory, const std::function<std::u16string(unsigned)>& text);

// The machine itself: the driver's devices, its measurements, the disks' free space, the memory installed.
class SystemDetectionMachine final : public DetectionMachine {
 public:
  explicit SystemDetectionMachine(VolumeDisks& disks) : m_disks(disks) {}
  DeviceList ListDevices() override;
  DioUnmanagedMemory DetectHiddenMemory() override;
  void Measure(ULONGLONG volumeId, HANDLE stopEvent, LONG& readSpeed, LONG& seekTime) override;
  std::optional<ULONGLONG> FreeSpace(const std::u16string& root) override;
  ULONGLONG PhysicalMemory() override;
  bool Pause(HANDLE stopEvent, DWORD milliseconds) override;

 private:
  VolumeDisks& m_disks;
};

}  // namespace zv
