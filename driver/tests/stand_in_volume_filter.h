// A stand-in for the volume filter on a hostfs volume, as far as the caches need one: a filter device attached
// above the volume's file system device that passes every request down, except the non-cached reads of a file
// that has an entry, which it serves as the volume filter does: from the loaded cache that holds the file, or
// from the volume. It is also the cache volume device for a cache file on its volume. The registry of all of
// them answers the cache manager's questions about volume filters.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "driver/cache_slot.h"
#include "driver/context_item.h"
#include "driver/driver_caches.h"
#include "driver/open_files_storage.h"

namespace zv::test {

class StandInVolumeFilter : public CCacheVolumeDevice, public CReadSourceVolume {
 public:
  // Attaches above the file system device of the mounted volume `deviceName`.
  StandInVolumeFilter(PDRIVER_OBJECT driver, std::u16string deviceName, COpenFilesStorage& storage);
  ~StandInVolumeFilter() override;
  StandInVolumeFilter(const StandInVolumeFilter&) = delete;
  StandInVolumeFilter& operator=(const StandInVolumeFilter&) = delete;

  // The caches whose reads it serves; none: every read goes down.
  void ServeFrom(CDriverCaches* caches) { m_caches = caches; }

  // Both sides.
  PDEVICE_OBJECT FilterDevice() override { return m_filter; }
  PDEVICE_OBJECT LowerDevice() override { return m_lower; }
  CStressLevel& Stress() override { return m_stress; }
  USHORT SectorSize() override { return m_lower->SectorSize; }
  // CCacheVolumeDevice.
  std::u16string_view DeviceName() override { return m_name; }
  bool RemovableMedia() override { return false; }
  bool ReleasePending() override { return m_releases.load() != 0; }
  // CReadSourceVolume.
  bool HasLowerDevice() override { return true; }
  NTSTATUS ForwardWithContext(PIRP request, CContextItem* context) override;
  void RegisterCacheRead(CFileEntry* entry, ULONG bytes) override;

  std::atomic<LONG>& Releases() { return m_releases; }
  std::atomic<int> Forwards{0};  // requests handed back to the volume after their cache read failed

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS Forwarded(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  NTSTATUS PassDown(PIRP irp);
  NTSTATUS Read(PIRP irp);

  std::u16string m_name;
  COpenFilesStorage& m_storage;
  PDEVICE_OBJECT m_filter = nullptr;
  PDEVICE_OBJECT m_lower = nullptr;
  CStressLevel m_stress;
  std::atomic<LONG> m_releases{0};
  CDriverCaches* m_caches = nullptr;
};

class StandInFilters : public VolumeFilterCalls, public CacheVolumeDevices {
 public:
  void Add(StandInVolumeFilter* filter) { m_filters.push_back(filter); }

  void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) override;
  bool IsLocked(PDEVICE_OBJECT) override { return false; }
  bool IsMediaPresent(PDEVICE_OBJECT volume) override;
  void RaiseReleaseCount(PDEVICE_OBJECT volume) override { ++Of(volume)->Releases(); }
  void LowerReleaseCount(PDEVICE_OBJECT volume) override { --Of(volume)->Releases(); }
  LONG ReleaseCount(PDEVICE_OBJECT volume) override { return Of(volume)->Releases().load(); }
  CCacheVolumeDevice* CacheVolumeOf(PDEVICE_OBJECT volume) override { return Of(volume); }

 private:
  StandInVolumeFilter* Of(PDEVICE_OBJECT volume);
  std::vector<StandInVolumeFilter*> m_filters;
};

}  // namespace zv::test
