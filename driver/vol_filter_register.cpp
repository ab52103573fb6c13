// Operations on a file's entry as the volume filter sees them, and the cache releases and reloads of a volume.
#include "driver/cache_position_calls.h"
#include "driver/change_journal.h"
#include "driver/data_cache.h"
#include "driver/driver_work_item.h"
#include "driver/edriver.h"
#include "driver/loaded_cache_calls.h"
#include "driver/open_files_storage.h"
#include "driver/vol_filter_device.h"

namespace {

void LookUpCachePositionsWi(ULONG, PDEVICE_OBJECT, PVOID entryArgument, PVOID) {
  auto* entry = static_cast<CFileEntry*>(entryArgument);
  entry->ClearCacheKeys();
  g_Driver->Parts().Positions->FindCachePositions(entry);
  entry->ReleaseRef();
}

void JournalOperation(CFileEntry* entry, ULONG code) {
  if (code != 0 && !(entry->SetState(FE_IN_JOURNAL) & FE_IN_JOURNAL)) {
    if (!g_Driver->Parts().Journal->RequestAdd(entry)) entry->ClearState(FE_IN_JOURNAL);
  }
}

// As a write through the filter: caching stops, the journal hears of it, and the next open of the file starts a
// new entry with the file as it is now. The detached entry looks up no positions again. Cache files are left.
bool StopCachingBehind(CFileEntry* entry) {
  if (entry->HasState(FE_CACHE_FILE)) return false;
  entry->RegisterOperation(FE_OP_WRITE);
  entry->ClearState(FE_LOOKUP_POSITIONS);
  JournalOperation(entry, FE_OP_WRITE);
  g_Driver->Parts().Storage->fdRemoveEntry(entry);
  return true;
}

}  // namespace

void CEVolFilterDevice::QueueCachePositionLookup(VolumeFilterContext* context, CFileEntry* entry) {
  entry->AddRef();  // the work item's
  if (!CWorkItem::PendExecution(context->OwnDevice, &LookUpCachePositionsWi, entry, nullptr, DelayedWorkQueue)) {
    entry->SetState(FE_LOOKUP_POSITIONS);
    entry->ReleaseRef();
  }
}

void CEVolFilterDevice::RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, CFileEntry* entry,
                                          ULONG code, ULONG bytes) {
  if (entry->HasState(FE_CACHE_FILE)) return;
  if (code & FE_OP_READ_KINDS) entry->AddRead(bytes);
  entry->RegisterOperation(code);
  if (entry->ClearState(FE_LOOKUP_POSITIONS) & FE_LOOKUP_POSITIONS) QueueCachePositionLookup(context, entry);
  JournalOperation(entry, code);
  if ((code & ~(FE_OP_READ_KINDS | FE_OP_TIME_OR_LOCK)) != 0 && file != nullptr) {
    g_Driver->Parts().Storage->fdRemoveItem(file);
  }
}

void CEVolFilterDevice::RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, ULONG code, ULONG bytes) {
  if (file == nullptr) return;
  CFileEntry* entry = g_Driver->Parts().Storage->fdLookupItem(file);
  if (entry == nullptr) return;
  RegisterOperation(context, file, entry, code, bytes);
  entry->ReleaseRef();
}

bool CEVolFilterDevice::RegisterChangeBehind(ULONG volumeSerial, ULONGLONG fileId) {
  if (g_Driver == nullptr || g_Driver->Parts().Storage == nullptr) return false;
  CFileEntry* entry = g_Driver->Parts().Storage->fdLookupFile(volumeSerial, fileId);
  if (entry == nullptr) return false;
  const bool tracked = StopCachingBehind(entry);
  entry->ReleaseRef();
  return tracked;
}

ULONG CEVolFilterDevice::RegisterVolumeChangeBehind(ULONG volumeSerial) {
  if (g_Driver == nullptr || g_Driver->Parts().Storage == nullptr) return 0;
  ULONG stopped = 0;
  // Each entry found leaves the storage, so the walk ends.
  while (CFileEntry* entry = g_Driver->Parts().Storage->fdLookupVolumeFile(volumeSerial)) {
    if (StopCachingBehind(entry)) ++stopped;
    entry->ReleaseRef();
  }
  return stopped;
}

ULONG CEVolFilterDevice::RegisterCacheFileChangeBehind(ULONGLONG fileId, bool nameGone) {
  if (g_Driver == nullptr || g_Driver->Parts().Loaded == nullptr) return 0;
  return g_Driver->Parts().Loaded->StopCachesChangedBehind(fileId, nameGone);
}

void CEVolFilterDevice::ReleaseVolumeCache(VolumeFilterContext* context, bool wait, bool deleteMemoryCache) {
  g_Driver->Parts().Cache->PostUnmount(context->OwnDevice, wait, deleteMemoryCache);
}

void CEVolFilterDevice::ReloadVolumeCache(VolumeFilterContext* context) {
  g_Driver->Parts().Cache->PostMount(context->OwnDevice, MountMode::Remount);
}
