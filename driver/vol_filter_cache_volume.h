// A volume filter as the volume a cache file lives on. It lives inside the filter's device extension, so it
// lasts as long as the device object does, however long a loaded cache keeps pointing at it.
#pragma once

#include "driver/data_cache_links.h"

struct VolumeFilterContext;

class CVolFilterCacheVolume final : public CCacheVolumeDevice {
 public:
  explicit CVolFilterCacheVolume(VolumeFilterContext& context) : m_context(context) {}

  PDEVICE_OBJECT FilterDevice() override;
  PDEVICE_OBJECT LowerDevice() override;
  std::u16string_view DeviceName() override;
  USHORT SectorSize() override;
  bool RemovableMedia() override;
  CStressLevel& Stress() override;
  bool ReleasePending() override;

 private:
  VolumeFilterContext& m_context;
};
