#include "driver/driver_caches.h"

#include "driver/cache_positions.h"
#include "driver/full_mem_cache.h"
#include "driver/volume_info.h"

CDriverCaches::CDriverCaches(const DriverCachesSetup& setup)
    : m_link(m_manager, setup.Volumes, m_fileSystem, setup.UnmanagedMemory, setup.AdminGroup),
      m_memCacheHost(m_manager, setup.UnmanagedMemory),
      m_slots{{m_link, setup.CacheVolumes}, {m_link, setup.CacheVolumes}, {m_link, setup.CacheVolumes},
              {m_link, setup.CacheVolumes}},
      m_slotCalls{&m_slots[0].Calls, &m_slots[1].Calls, &m_slots[2].Calls, &m_slots[3].Calls},
      m_caches{&m_slots[0].Cache, &m_slots[1].Cache, &m_slots[2].Cache, &m_slots[3].Cache},
      m_manager(m_slotCalls, CacheManagerPeers{setup.Filters, m_memCaches, setup.Journal}) {}

CDriverCaches::~CDriverCaches() {
  m_manager.Stop();
  for (Slot& slot : m_slots) {
    if (slot.Cache.References() > 0) slot.Cache.ReleaseSlot(true);
  }
  // A memory cache kept across a release of every cache belongs to no slot.
  CFullMemCache::DeleteInstance();
  SetMemCacheHost(nullptr);
}

bool CDriverCaches::Initialize() {
  SetMemCacheHost(&m_memCacheHost);
  return m_manager.InitCache();
}

void CDriverCaches::FindCachePositions(CFileEntry* entry) { ::FindCachePositions(m_caches, m_roundRobin, entry); }

ULONG CDriverCaches::StopCachesChangedBehind(ULONGLONG fileId, bool nameGone) {
  ULONG stopped = 0;
  for (CDataCacheVolume* cache : m_caches) {
    if (!cache->Acquire()) continue;
    if ((fileId == 0 || cache->FileId() == fileId) && cache->ChangedBehind()) {
      // Reads turn to the sources at once; the mark keeps a later load and the next build from trusting
      // the file's rows, whichever bytes were changed.
      PDEVICE_OBJECT volume = cache->VolumeDevice()->FilterDevice();
      m_manager.PostUnmount(volume, false, true);
      cache->MarkNotValid();
      // As after a delete or rename through the filter: the control programs stop listing the cache.
      if (nameGone) m_link.VolumeTable().ClearFlags(volume, VF_CACHE_FILE);
      ++stopped;
    }
    cache->Release();
  }
  return stopped;
}

CDataCacheVolume* CDriverCaches::FindLoadedCache(ULONGLONG cacheKey) {
  CacheSlotCalls* slot = m_manager.FindLoadedCache(cacheKey);
  return slot != nullptr ? &static_cast<CCacheSlot*>(slot)->Cache() : nullptr;
}
