// A cache slot as the cache manager drives it: the manager's calls made on one loaded cache. The manager names a
// cache volume by its volume filter device; the volume filters say which cache volume that device stands for.
#pragma once

#include "driver/cache_manager_peers.h"
#include "driver/data_cache_volume.h"

// The volume filters' side: the cache volume behind one of their devices.
class CacheVolumeDevices {
 public:
  virtual ~CacheVolumeDevices() = default;
  // nullptr when the device is no volume filter of the driver (any more).
  virtual CCacheVolumeDevice* CacheVolumeOf(PDEVICE_OBJECT volume) = 0;
};

class CCacheSlot : public CacheSlotCalls {
 public:
  CCacheSlot(CDataCacheVolume& cache, CacheVolumeDevices& devices) : m_cache(cache), m_devices(devices) {}

  CDataCacheVolume& Cache() { return m_cache; }

  bool Claim() override { return m_cache.Claim(); }
  void AddReference() override { m_cache.AddReference(); }
  bool Acquire() override { return m_cache.Acquire(); }
  void DropReference() override { m_cache.Release(); }
  bool IsLoaded() const override { return m_cache.Loaded(); }
  PDEVICE_OBJECT Volume() const override;
  ULONGLONG CacheKey() const override { return m_cache.CacheKey(); }
  bool Load(PDEVICE_OBJECT volume, std::u16string_view cachePath, std::u16string_view legacyName,
            ULONGLONG cacheKey) override;
  void Release(bool deleteMemoryCache) override { m_cache.ReleaseSlot(deleteMemoryCache); }
  void UpdateDirectory() override { m_cache.UpdateDirectory(); }
  bool Prefetch(bool evenWhenBusy) override { return m_cache.Prefetch(evenWhenBusy); }

 private:
  CDataCacheVolume& m_cache;
  CacheVolumeDevices& m_devices;
};
