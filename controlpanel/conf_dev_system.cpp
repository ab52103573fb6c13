/*
 * Answers the dialog's questions by asking the operating system or the driver afresh on each call;
 * the classes keep nothing between calls. A query that is refused comes back as nullopt or false
 * instead of an error code, which leaves the fallback to the caller.
 */
#include "controlpanel/conf_dev_system.h"

#include "common/handle_holder.h"
#include "controlpanel/device_probes.h"
#include "platform/host/volume_disks.h"
#include "platform/host/volume_map.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/volume_api.h"

namespace zv {

namespace {

// Made by the service alone; the windows only open it.
constexpr char16_t CACHE_NOW_EVENT[] = u"Global\\ZenvaroCacheNowEvent";

}  // namespace

DeviceList SystemDeviceConfig::BuildDevices() {
  // An unreadable volume map is replaced by a default one, so the driver's volumes are still asked
  // for.
  HostVolumeDisks disks(VolumeMap::Load().value_or(VolumeMap{}));
  return BuildDeviceList(disks);
}

std::optional<PartitionSpace> SystemDeviceConfig::Space(const std::u16string& root) {
  ULARGE_INTEGER available{}, total{};
  // The fourth argument, the volume's whole free space, is left out: it ignores per-user quotas
  // and could promise more than the caller may write.
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr)) return std::nullopt;
  return PartitionSpace{available.QuadPart, total.QuadPart};
}

std::optional<std::u16string> SystemDeviceConfig::FileSystem(const std::u16string& root) {
  char16_t name[64] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 64)) return std::nullopt;
  return std::u16string(name);
}

std::optional<PhysicalMemory> SystemDeviceConfig::Memory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return PhysicalMemory{status.ullAvailPhys, status.ullTotalPhys};
}

bool SystemDeviceConfig::CacheNowSet() {
  HandleHolder event;
  if (!event.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, CACHE_NOW_EVENT))) return false;
  // With a timeout of 0 the wait only polls, so the calling thread is not held up.
  return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0;
}

void SystemDeviceConfig::ResetCacheNow() {
  HandleHolder event;
  if (event.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, CACHE_NOW_EVENT))) ResetEvent(event.Get());
}

void DriverDeviceProbes::MeasureSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& readSpeed,
                                      LONG& seekTime) {
  MeasureDeviceSpeed(volumeId, stopEvent, durationMs, readSpeed, seekTime);
}

// Without the zv:: qualifier the name would find this member function and the call would recurse
// without end.
void DriverDeviceProbes::DetectUnmanagedRam(DioUnmanagedMemory& result) { zv::DetectUnmanagedRam(result); }

}  // namespace zv
