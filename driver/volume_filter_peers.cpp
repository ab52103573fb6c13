/*
 * Answers questions about a volume by finding the filter context behind its device object and
 * reading or changing that context. A device without a filter is accepted everywhere: it counts as
 * unlocked, without media, with no pending releases and no cache volume. The listing alone
 * bypasses the contexts and comes from the control device.
 */
#include "driver/volume_filter_peers.h"

#include "driver/ctrl_device.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/interlocked.h"

namespace {

VolumeFilterContext* FilterOf(PDEVICE_OBJECT volume) {
  return static_cast<VolumeFilterContext*>(CEDevice::VolumeFilterContextOf(volume));
}

}  // namespace

void CVolumeFilterPeers::EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) {
  CECtrlDevice::EnumVolumes(routine, argument);
}

bool CVolumeFilterPeers::IsLocked(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr && __atomic_load_n(&context->Locked, __ATOMIC_ACQUIRE) != 0;
}

bool CVolumeFilterPeers::IsMediaPresent(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr && CEVolFilterDevice::IsMediaPresent(context);
}

// Each raise needs one matching LowerReleaseCount. Both skip a volume without a filter, so a
// context that goes away in between loses its count with it.
void CVolumeFilterPeers::RaiseReleaseCount(PDEVICE_OBJECT volume) {
  if (VolumeFilterContext* context = FilterOf(volume)) InterlockedIncrement(&context->ReleasePending);
}

void CVolumeFilterPeers::LowerReleaseCount(PDEVICE_OBJECT volume) {
  if (VolumeFilterContext* context = FilterOf(volume)) InterlockedDecrement(&context->ReleasePending);
}

LONG CVolumeFilterPeers::ReleaseCount(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr ? __atomic_load_n(&context->ReleasePending, __ATOMIC_ACQUIRE) : 0;
}

CCacheVolumeDevice* CVolumeFilterPeers::CacheVolumeOf(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr ? CEVolFilterDevice::CacheVolumeOf(context) : nullptr;
}
