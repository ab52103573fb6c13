/*
 * Pairs devices between two lists by shared volume and tells whether a pair's settings need work
 * on the cache file.
 */
#include "controlpanel/allocation_device.h"

namespace zv {

bool CacheSettingDiffers(const AllocationDevice& wanted, const AllocationDevice& inForce) {
  const bool wantedUnused = wanted.State == DEVICE_STATE_NO_CACHE;
  const bool inForceUnused = inForce.State == DEVICE_STATE_NO_CACHE;
  // Two devices without a cache count as equal, whatever size, kind or partition their other
  // fields still hold.
  if (wantedUnused && inForceUnused) return false;
  return wantedUnused || inForceUnused || wanted.Encrypted != inForce.Encrypted ||
         wanted.CachePartition != inForce.CachePartition || wanted.CacheSize != inForce.CacheSize ||
         wanted.Kind != inForce.Kind;
}

// The first match wins and the result points into the list, so it lasts only as long as the list
// is neither destroyed nor changed. A device without partitions matches nothing.
const AllocationDevice* FindSameDevice(const AllocationDevice& device, const std::vector<AllocationDevice>& list) {
  for (const AllocationDevice& candidate : list)
    for (const AllocationPartition& mine : device.Partitions)
      for (const AllocationPartition& theirs : candidate.Partitions)
        if (mine.VolumeId == theirs.VolumeId) return &candidate;
  return nullptr;
}

}  // namespace zv
