/*
 * Collects the names of live cache entries from the enabled cache files and answers lookups from
 * that set.
 */
#include "viewers/usagelens/cached_files.h"

#include "common/cache_file.h"
#include "common/driver_requests.h"
#include "controlpanel/volume_functions.h"
#include "platform/win32/handle_table.h"

namespace zv::usagelens {

bool CachedFiles::IsCachedFile(const std::u16string& path) {
  // Threads that arrive during the read wait here; afterwards m_names no longer changes, so the
  // lookup needs no lock.
  std::call_once(m_once, [this] { m_names = m_read(); });
  return m_names.count(path) != 0;
}

CachedNames ReadCachedNamesFromDriver() {
  CachedNames names;
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return names;
  const DioVolumeList& list = request.OutRecord;
  for (ULONG slot = 0; slot < DIO_VOLUME_SLOTS; ++slot) {
    if (!SlotIn(list.CacheFileMask, slot) || SlotIn(list.DisabledMask, slot)) continue;
    CacheFile file;
    const std::u16string path = SlotCacheFilePath(list, slot);
    HANDLE handle = file.Open(path.c_str(), false);
    if (!handle) continue;
    // The tables are already in file, so the handle is not needed further.
    CloseHandle(handle);
    if (file.Header.Version != CACHE_FILE_VERSION) continue;
    // The shorter table sets the bound; entries with time zero are skipped.
    for (std::size_t entry = 0; entry < file.EntryTable.size() && entry < file.NameTable.size(); ++entry)
      if (file.EntryTable[entry].LastWriteTime != 0) names.insert(file.NameTable[entry]);
  }
  return names;
}

}  // namespace zv::usagelens
