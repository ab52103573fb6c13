// What the cache manager asks of the volume filters, answered from the filters' contexts.
#pragma once

#include "driver/cache_manager_peers.h"

class CVolumeFilters : public VolumeFilterCalls {
 public:
  // Every attached volume filter of the driver, each referenced for the call.
  void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) override;
  bool IsLocked(PDEVICE_OBJECT volume) override;
  bool IsMediaPresent(PDEVICE_OBJECT volume) override;
  void RaiseReleaseCount(PDEVICE_OBJECT volume) override;
  void LowerReleaseCount(PDEVICE_OBJECT volume) override;
  LONG ReleaseCount(PDEVICE_OBJECT volume) override;
};
