// The driver's volume filters as the cache manager sees them, answered from their contexts: the listing, the
// lock and media state, the count of cache releases posted for a volume, and the filter as a cache's volume.
#pragma once

#include "driver/cache_manager_peers.h"
#include "driver/cache_slot.h"

class CVolumeFilterPeers : public VolumeFilterCalls, public CacheVolumeDevices {
 public:
  // Every attached volume filter, through the control device's listing.
  void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) override;
  bool IsLocked(PDEVICE_OBJECT volume) override;
  bool IsMediaPresent(PDEVICE_OBJECT volume) override;
  void RaiseReleaseCount(PDEVICE_OBJECT volume) override;
  void LowerReleaseCount(PDEVICE_OBJECT volume) override;
  LONG ReleaseCount(PDEVICE_OBJECT volume) override;
  CCacheVolumeDevice* CacheVolumeOf(PDEVICE_OBJECT volume) override;
};
