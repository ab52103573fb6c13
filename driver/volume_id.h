// VolumeId: the opaque 64-bit name of a filtered volume in the control records.
// It carries the volume table slot and a driver-wide claim number, never an address: the driver only
// compares a received id with the ids it issued, and an id of a volume that went away never names the
// next volume in the same slot.
#pragma once

#include <atomic>

#include "platform/base/win_types.h"

namespace zv {

using VolumeId = ULONGLONG;

inline constexpr VolumeId NO_VOLUME_ID = 0;
inline constexpr ULONG VOLUME_ID_SLOT_BITS = 8;

// The slot a well-formed id was issued for; a lookup still compares the whole id with the slot's.
constexpr ULONG VolumeIdSlot(VolumeId id) {
  return static_cast<ULONG>(id & ((1u << VOLUME_ID_SLOT_BITS) - 1));
}

class VolumeIdSource {
 public:
  // A fresh id for a volume that just claimed `slot` (below 256). Never NO_VOLUME_ID, never issued twice.
  VolumeId Issue(ULONG slot);

 private:
  std::atomic<ULONGLONG> claims_{0};
};

}  // namespace zv
