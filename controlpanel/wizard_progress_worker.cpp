/*
 * Runs the detection as one sequence: list the devices, look for hidden memory, measure, propose,
 * recommend, round. DetectDevices reaches the machine only through DetectionMachine and the page
 * only through DetectionReport, while SystemDetectionMachine carries the machine calls out with
 * system and driver functions. The stop event is checked at every pause and after every
 * measurement, and a stop discards the local list, so the caller gets either a complete result or
 * none.
 */
#include "controlpanel/wizard_progress_worker.h"

#include "controlpanel/device_probes.h"
#include "controlpanel/text_format.h"
#include "controlpanel/wizard_detection.h"
#include "controlpanel/wizard_strings.h"
#include "platform/win32/file_api.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/sync_api.h"

namespace zv {

namespace {

// A zero timeout polls without waiting; a null event counts as not stopped.
bool StopAsked(HANDLE stopEvent) { return stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

// Relies on ProposeCacheSizes having set Kind from the hidden memory size before the name is asked
// for.
std::u16string MemoryName(const DeviceRecord& device, const std::function<std::u16string(unsigned)>& text) {
  return text(device.Kind == DEVICE_KIND_UNMANAGED_MEMORY ? IDS_ADVANCED_MEMORY_CACHE : IDS_SYSTEM_MEMORY);
}

std::int64_t Mib(ULONGLONG bytes) { return static_cast<std::int64_t>(bytes / WIZARD_MIB); }

}  // namespace

std::optional<DeviceList> DetectDevices(DetectionMachine& machine, DetectionReport& report, HANDLE stopEvent,
                                        bool detectHiddenMemory,
                                        const std::function<std::u16string(unsigned)>& text) {
  const std::u16string done = text(IDS_WIZ_LOG_DONE);
  report.ClearLog();
  report.SetProgress(0);
  report.AppendLog(text(IDS_WIZ_LOG_DETECTING));
  if (machine.Pause(stopEvent, DETECTION_PAUSE_MS)) return std::nullopt;

  DeviceList list = machine.ListDevices();
  // Clears whatever state the devices came with, so that afterwards only recommended ones are
  // marked loaded.
  for (DeviceRecord& device : list.Devices) device.State = DEVICE_STATE_NO_CACHE_FILE;
  report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_FOUND), {std::int64_t(list.Devices.size())}));
  report.AppendLog(done);
  report.SetProgress(5);

  DioUnmanagedMemory hidden{};
  if (detectHiddenMemory) {
    report.AppendLog(text(IDS_WIZ_LOG_UNMANAGED));
    if (machine.Pause(stopEvent, DETECTION_PAUSE_MS)) return std::nullopt;
    hidden = machine.DetectHiddenMemory();
    if (hidden.Status == DIO_UM_FOUND) {
      report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_UNMANAGED_SIZE), {Mib(hidden.Size)}));
    } else {
      report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_UNMANAGED_ERROR), {std::uint64_t{hidden.Status}}));
      // The size goes into the memory proposal below, so a failed search must count as no hidden
      // memory.
      hidden.Size = 0;
    }
    report.AppendLog(done);
  }

  const std::size_t count = list.Devices.size();
  for (std::size_t i = 0; i < count; ++i) {
    DeviceRecord& device = list.Devices[i];
    // Spreads the devices over 10 to 90: three devices show 10, 36 and 63. Multiplying before
    // dividing keeps the integer steps from collapsing to 0.
    report.SetProgress(static_cast<int>(10 + i * 80 / count));
    LONG speed = 0;
    LONG seek = 0;
    // A device without partitions is not measured and goes on with speed and seek time 0.
    if (!device.Partitions.empty()) {
      report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_MEASURING), {PartitionDevicePath(device, 0)}));
      machine.Measure(device.Partitions[0].VolumeId, stopEvent, speed, seek);
    }
    // Measure may return early on a stop, so this check comes before its numbers are logged or
    // stored.
    if (StopAsked(stopEvent)) return std::nullopt;
    report.AppendLog(done);
    // Logs KiB per second, then the seek time split into whole milliseconds and leftover
    // microseconds: 8345 becomes 8 and 345.
    report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_SPEED), {std::uint64_t(static_cast<ULONG>(speed) / 1024),
                                                             std::int64_t{seek / 1000}, std::int64_t{seek % 1000}}));
    device.ReadSpeed = speed;
    device.SeekTime = seek;
  }
  report.SetProgress(90);

  // Needs the speeds stored by the loop above, as BaselineScore reads them from the record.
  const LONG baseline = BaselineScore(list);
  ProposeCacheSizes(list, machine.PhysicalMemory(), hidden.Size,
                    [&machine](const std::u16string& root) { return machine.FreeSpace(root); });

  for (std::size_t i : RecommendMemory(list)) {
    const DeviceRecord& device = list.Devices[i];
    report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_RECOMMENDED), {MemoryName(device, text), Mib(device.CacheSize)}));
    if (machine.Pause(stopEvent, DETECTION_PAUSE_MS)) return std::nullopt;
  }
  for (std::size_t i : RecommendDisks(list, baseline)) {
    const DeviceRecord& device = list.Devices[i];
    report.AppendLog(FormatPrintf(text(IDS_WIZ_LOG_RECOMMENDED),
                                  {PartitionDevicePath(device, device.CachePartition), Mib(device.CacheSize)}));
    if (machine.Pause(stopEvent, DETECTION_PAUSE_MS)) return std::nullopt;
  }
  // Comes after the recommendations, which therefore judge unrounded sizes. The log agrees with
  // the result anyway, because Mib rounds down too.
  RoundProposals(list);
  return list;
}

DeviceList SystemDetectionMachine::ListDevices() { return BuildDeviceList(m_disks); }

DioUnmanagedMemory SystemDetectionMachine::DetectHiddenMemory() {
  DioUnmanagedMemory result{};
  DetectUnmanagedRam(result);
  return result;
}

void SystemDetectionMachine::Measure(ULONGLONG volumeId, HANDLE stopEvent, LONG& readSpeed, LONG& seekTime) {
  MeasureDeviceSpeed(volumeId, stopEvent, DETECTION_MEASURE_MS, readSpeed, seekTime);
}

std::optional<ULONGLONG> SystemDetectionMachine::FreeSpace(const std::u16string& root) {
  ULARGE_INTEGER available{};
  // The first output is what the calling user may use, which can be less than the volume's free
  // space under a quota.
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

ULONGLONG SystemDetectionMachine::PhysicalMemory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the length is set first. A failure reports 0 bytes, so the
  // memory proposal then rests on hidden memory alone.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool SystemDetectionMachine::Pause(HANDLE stopEvent, DWORD milliseconds) {
  // The wait serves as the sleep: a timeout means the full pause passed, a signalled event ends it
  // at once.
  return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace zv
