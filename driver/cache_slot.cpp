/*
 * Translates between a volume filter device, which the manager uses, and the cache volume, which
 * the cache uses. Load fails without calling the cache when the device has no cache volume behind
 * it.
 */
#include "driver/cache_slot.h"

#include "driver/trace_channel.h"

PDEVICE_OBJECT CCacheSlot::Volume() const {
  CCacheVolumeDevice* device = m_cache.VolumeDevice();
  return device != nullptr ? device->FilterDevice() : nullptr;
}

bool CCacheSlot::Load(PDEVICE_OBJECT volume, std::u16string_view cachePath, std::u16string_view legacyName,
                      ULONGLONG cacheKey) {
  CCacheVolumeDevice* device = m_devices.CacheVolumeOf(volume);
  if (device == nullptr) {
    etrace.Write(TRACE_WARNING, "CCacheSlot:Load: No volume filter for the device\n");
    return false;
  }
  return m_cache.Load(device, cachePath, legacyName, cacheKey);
}
