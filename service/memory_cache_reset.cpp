/*
 * Reads the driver's volume list once, picks the slots to change from its bit masks, and sends one
 * toggle request per slot.
 */
#include "service/memory_cache_reset.h"

#include "common/driver_requests.h"

#include <cstring>

namespace zv {

bool SwitchOffMemoryCaches() {
  VolumeListRequest list;
  if (!list.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return false;
  const DioVolumeList& volumes = list.OutRecord;
  // Disabled volumes must be left out, since a toggle would switch them on again.
  const ULONG memoryCaches = volumes.VolumeMask & volumes.CacheFileMask & ~volumes.DisabledMask &
                             (volumes.ManagedMemoryMask | volumes.UnmanagedMemoryMask);
  for (ULONG slot = 0; slot < DIO_VOLUME_SLOTS; ++slot) {
    if (!(memoryCaches & (1u << slot))) continue;
    ToggleVolumeRequest toggle;
    // The id is copied bytewise by offset, so no pointer into the packed list is needed.
    std::memcpy(&toggle.InRecord,
                reinterpret_cast<const BYTE*>(&volumes) + offsetof(DioVolumeList, Slots) +
                    sizeof(DioVolumeSlot) * slot + offsetof(DioVolumeSlot, VolumeId),
                sizeof toggle.InRecord);
    toggle.TrySet(DIO_NT_TOGGLE_VOLUME);
  }
  return true;
}

}  // namespace zv
