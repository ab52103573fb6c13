#include "driver/volume_id.h"

namespace zv {

VolumeId VolumeIdSource::Issue(ULONG slot) {
  // 56 bits of claims outlast any uptime, so ids do not wrap back onto old ones.
  const ULONGLONG claim = claims_.fetch_add(1, std::memory_order_relaxed) + 1;
  return (claim << VOLUME_ID_SLOT_BITS) | (slot & ((1u << VOLUME_ID_SLOT_BITS) - 1));
}

}  // namespace zv
