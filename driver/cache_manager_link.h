// What a loaded cache asks of the cache manager, answered by the driver's cache manager and the pieces it keeps:
// the caching switches, the read statistics, the volume table, the file system calls, who may write cache files,
// and the memory cache that fits a cache file.
#pragma once

#include "driver/cache_file_system.h"
#include "driver/data_cache.h"
#include "driver/data_cache_links.h"

class CDataCacheLink : public CCacheManagerLink {
 public:
  // `unmanagedMemory` nullptr: the driver has no detector. `adminGroup`: NO_ADMIN_GROUP when only root may
  // write cache files.
  CDataCacheLink(CDataCache& manager, CVolumeInfo& volumes, CCacheFileSystem& fileSystem,
                 UnMemChecker* unmanagedMemory, ULONG adminGroup)
      : m_manager(manager),
        m_volumes(volumes),
        m_fileSystem(fileSystem),
        m_unmanagedMemory(unmanagedMemory),
        m_adminGroup(adminGroup) {}

  bool CachingOn() override { return m_manager.IsCachingOn(); }
  bool PowerSaveMode() override { return m_manager.IsPowerSave(); }
  void SetDirectoryDirty() override { m_manager.SetDirectoryDirty(); }
  void SetPrefetchWanted() override { m_manager.SetPrefetchWanted(); }
  void CountRead(ReadEvent event, ULONG bytes) override { m_manager.Statistics().CountRead(event, bytes); }
  CVolumeInfo& VolumeTable() override { return m_volumes; }
  UnMemChecker* UnmanagedMemory() override { return m_unmanagedMemory; }
  CCacheFileSystem& FileSystem() override { return m_fileSystem; }
  ULONG AdminGroup() override { return m_adminGroup; }
  // The driver's one memory cache in RAM for a header with CF_MEMORY, else one that holds nothing.
  CMemCacheLink* CreateMemCache(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header) override;
  WCHAR DriveLetterOf(USHORT volumeHint, ULONG volumeSerial) override;

 private:
  CDataCache& m_manager;
  CVolumeInfo& m_volumes;
  CCacheFileSystem& m_fileSystem;
  UnMemChecker* m_unmanagedMemory;
  ULONG m_adminGroup;
};
