// What a volume filter is to the cache engine: the source volume of the reads it hands to a cache, and the
// cache volume device when a cache file lies on its volume. One lives inside every volume filter's context.
#pragma once

#include <string_view>

#include "driver/data_cache_links.h"
#include "driver/read_context_links.h"

struct VolumeFilterContext;

class CVolFilterLink final : public CReadSourceVolume, public CCacheVolumeDevice {
 public:
  explicit CVolFilterLink(VolumeFilterContext* volume) : m_volume(volume) {}

  // Both sides.
  PDEVICE_OBJECT FilterDevice() override;
  PDEVICE_OBJECT LowerDevice() override;
  CStressLevel& Stress() override;
  USHORT SectorSize() override;
  // CReadSourceVolume.
  bool HasLowerDevice() override { return LowerDevice() != nullptr; }
  NTSTATUS ForwardWithContext(PIRP request, CContextItem* context) override;
  void RegisterCacheRead(CFileEntry* entry, ULONG bytes) override;
  // CCacheVolumeDevice.
  std::u16string_view DeviceName() override;
  bool RemovableMedia() override;
  bool ReleasePending() override;

 private:
  VolumeFilterContext* m_volume;
};

// The link inside a volume filter's context; made once when the filter is set up.
CVolFilterLink* VolFilterLinkOf(VolumeFilterContext* volume);
void MakeVolFilterLink(VolumeFilterContext* volume);
// The read side of a volume filter's device, for the cached fast read; nullptr for any other device.
CReadSourceVolume* ReadSourceOfFilter(PDEVICE_OBJECT device);
