// The open-file storage: hangs one file entry on each file stream through the file system's per-stream filter
// contexts, so that every request on any handle of the stream finds the same entry. Entries come from a block
// preallocated at start-up and, beyond it, from pool. Every operation refuses to run at dispatch level.
#pragma once

#include "driver/file_entry.h"
#include "platform/nt/eresource.h"
#include "platform/nt/pool.h"
#include "platform/nt/slist.h"
#include "platform/nt/spin_lock.h"

constexpr ULONG FE_PREALLOCATED_ENTRIES = 4096;
constexpr ULONG FE_POOL_TAG = zvnt::PoolTag("zvfc");

class COpenFilesStorage {
 public:
  // nullptr when memory is short.
  static COpenFilesStorage* Create();
  static void Destroy(COpenFilesStorage* storage);

  // A new entry (one reference) ready to be attached to the file's stream, or nullptr.
  CFileEntry* fdAllocItem(PFILE_OBJECT file);
  // The entry attached to the stream, with one reference for the caller: the one already there when another
  // open was first (the new one is then released), else the new one. nullptr when it cannot be attached.
  CFileEntry* fdInsertItem(PFILE_OBJECT file, CFileEntry* entry);
  // Detaches and releases every entry of this storage from the stream.
  void fdRemoveItem(PFILE_OBJECT file);
  // The attached entry with one more reference, or nullptr.
  CFileEntry* fdLookupItem(PFILE_OBJECT file);
  // The entry attached to the file `fileId` (its index number) on the volume `volumeSerial`, with one more
  // reference, or nullptr: for changes that reach the file without passing the filter.
  CFileEntry* fdLookupFile(ULONG volumeSerial, ULONGLONG fileId);
  // The same for any attached entry of the volume that is not a cache file.
  CFileEntry* fdLookupVolumeFile(ULONG volumeSerial);
  // Detaches the entry from its stream, as fdRemoveItem does for an open of it; nothing when it is detached.
  void fdRemoveEntry(CFileEntry* entry);
  // The stream's FCB header when the file system supports filter contexts there, else nullptr.
  PFSRTL_ADVANCED_FCB_HEADER GetAdvancedFCBHeader(PFILE_OBJECT file);

  // For the entries themselves (ReleaseRef).
  void FreeEntry(CFileEntry* entry);
  void DeferFree(CFileEntry* entry);
  // For the stream's free routine: the entry is no longer attached.
  void ForgetStream(CFileEntry* entry);

 private:
  COpenFilesStorage() = default;
  bool Initialize();
  CFileEntry* AllocateEntry();
  // Frees the names and entries whose last reference went at dispatch level. Passive level.
  void FreeDeferred();
  CFileEntry* FindLocked(PFSRTL_ADVANCED_FCB_HEADER header);
  // The attached entry on the volume with the file index, or with any index (then no cache file); referenced.
  // Below dispatch level.
  CFileEntry* FindAttached(ULONG volumeSerial, const ULONGLONG* fileId);

  ERESOURCE m_resource;
  SLIST_HEADER m_free;
  BYTE* m_block = nullptr;
  KSPIN_LOCK m_deferredLock = 0;
  LIST_ENTRY m_deferred;
  LIST_ENTRY m_attached;  // every entry hanging on a stream, under m_resource
};
