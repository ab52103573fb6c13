/*
 * Deletes the cache files on the driver's volumes and, separately, the data folder with its files;
 * neither function reports a failure to its caller.
 */
#include "controlpanel/erase_data.h"

#include "common/data_folder.h"
#include "common/driver_requests.h"
#include "controlpanel/cache_file_create.h"
#include "controlpanel/volume_functions.h"
#include "driver/control_codes.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "platform/win32/find_file_api.h"

namespace zv {

void EraseCacheData() {
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return;
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    // The mask shows which slots are in use; the others hold no volume to build a path from.
    if (SlotIn(request.OutRecord.VolumeMask, i))
      DeleteCacheFileAndFolder(SlotCacheFilePath(request.OutRecord, i).c_str());
  }
}

void EraseDataFolder() {
  const std::u16string folder = Utf8ToUtf16(DataFolderPath());
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    // Folders, "." and ".." are not files: their deletes fail and they stay.
    do {
      DeleteFileW((folder + u"\\" + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    // Closed before the folder is removed, because an open search can keep hold of it.
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace zv
