/*
 * Keeps one reference-counted entry per file stream, found either through the stream's filter
 * context or by a walk of the attached list. An entry is allocated with fdAllocItem and handed to
 * fdInsertItem, after which the stream owns one reference and the caller another. Detaching runs
 * the context's free callback, which unlinks the entry and drops the stream's reference.
 * m_resource guards the attachments, while a spin lock guards the list of entries whose freeing
 * was put off. The operations on streams drain that list before they take the resource.
 */
#include "driver/open_files_storage.h"

#include <new>

#include "driver/counted_string.h"
#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"
#include "platform/nt/thread_state.h"

namespace {

constexpr SIZE_T kEntrySize = sizeof(CFileEntry);

// Runs when the file system tears the stream down, and is called by hand from fdRemoveItem and
// fdRemoveEntry. The entry must leave the attached list before ReleaseRef, because that may free
// the memory the list links lie in.
void OnStreamContextFree(PVOID context) {
  CFileEntry* entry = CFileEntry::FromStreamContext(static_cast<PFSRTL_PER_STREAM_CONTEXT>(context));
  entry->Owner()->ForgetStream(entry);
  entry->SetState(FE_CONTEXT_REMOVED);
  entry->ReleaseRef();
}

// Together with the storage's own address as owner, this value selects the storage's contexts
// among those that other filters hang on the same stream.
PVOID Instance() { return reinterpret_cast<PVOID>(FE_CONTEXT_INSTANCE); }

// The resource is always taken inside a critical region.
class ResourceHold {
 public:
  ResourceHold(PERESOURCE resource, bool exclusive) : m_resource(resource) {
    // With normal kernel APCs held off, the thread cannot be suspended while it owns the resource
    // and others wait for it.
    KeEnterCriticalRegion();
    if (exclusive) {
      ExAcquireResourceExclusiveLite(resource, TRUE);
    } else {
      ExAcquireResourceSharedLite(resource, TRUE);
    }
  }
  ~ResourceHold() {
    ExReleaseResourceLite(m_resource);
    KeLeaveCriticalRegion();
  }
  ResourceHold(const ResourceHold&) = delete;
  ResourceHold& operator=(const ResourceHold&) = delete;

 private:
  PERESOURCE m_resource;
};

}  // namespace

COpenFilesStorage* COpenFilesStorage::Create() {
  void* memory = ZvAllocatePool(sizeof(COpenFilesStorage));
  if (memory == nullptr) return nullptr;
  auto* storage = new (memory) COpenFilesStorage();
  if (!storage->Initialize()) {
    // Destroy copes with a half-built storage: Initialize sets up the resource and the lists
    // before the one step that can fail.
    Destroy(storage);
    return nullptr;
  }
  return storage;
}

bool COpenFilesStorage::Initialize() {
  ExInitializeResourceLite(&m_resource);
  InitializeSListHead(&m_free);
  KeInitializeSpinLock(&m_deferredLock);
  InitializeListHead(&m_deferred);
  InitializeListHead(&m_attached);
  m_block = static_cast<BYTE*>(ZvAllocatePool(FE_PREALLOCATED_ENTRIES * kEntrySize));
  if (m_block == nullptr) return false;
  for (ULONG i = 0; i < FE_PREALLOCATED_ENTRIES; ++i) {
    auto* entry = new (m_block + i * kEntrySize) CFileEntry;
    entry->Initialize();
    // A free entry's memory serves as its own list link, so its contents are lost here and
    // AllocateEntry has to construct the entry anew.
    InterlockedPushEntrySList(&m_free, new (entry) SLIST_ENTRY{});
  }
  return true;
}

// No stream may still hold an entry at this point: the preallocated ones lie in the block that is
// freed here. Deferred entries are released first, since FreeEntry compares addresses with m_block
// and may push into it.
void COpenFilesStorage::Destroy(COpenFilesStorage* storage) {
  if (storage->m_block != nullptr) storage->FreeDeferred();
  ExDeleteResourceLite(&storage->m_resource);
  ZvFreePool(storage->m_block);
  storage->~COpenFilesStorage();
  ZvFreePool(storage);
}

CFileEntry* COpenFilesStorage::AllocateEntry() {
  void* slot = InterlockedPopEntrySList(&m_free);
  // The preallocated block is used up, so this entry comes from pool; FreeEntry tells the two
  // kinds apart by address.
  if (slot == nullptr) slot = ExAllocatePoolWithTag(NonPagedPool, kEntrySize, FE_POOL_TAG);
  if (slot == nullptr) return nullptr;
  auto* entry = new (slot) CFileEntry;
  entry->Initialize();
  return entry;
}

void COpenFilesStorage::FreeEntry(CFileEntry* entry) {
  auto* p = reinterpret_cast<BYTE*>(entry);
  if (p >= m_block && p < m_block + FE_PREALLOCATED_ENTRIES * kEntrySize) {
    InterlockedPushEntrySList(&m_free, new (entry) SLIST_ENTRY{});
  } else {
    ExFreePoolWithTag(entry, FE_POOL_TAG);
  }
}

// Parks an entry that cannot be freed at the current level. A detached entry no longer needs its
// context's Links field for the stream, so the field chains it here without any allocation that
// could fail.
void COpenFilesStorage::DeferFree(CFileEntry* entry) {
  KIRQL irql;
  KeAcquireSpinLock(&m_deferredLock, &irql);
  InsertTailList(&m_deferred, &entry->StreamContext()->Links);
  KeReleaseSpinLock(&m_deferredLock, irql);
}

// Takes the list under the spin lock and frees the entries after letting it go, so the lock is
// held briefly and the freeing runs at the caller's level.
void COpenFilesStorage::FreeDeferred() {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL irql;
  KeAcquireSpinLock(&m_deferredLock, &irql);
  // An empty list must not be moved: `taken` would then point at m_deferred's head, and the loop
  // below would treat that head as an entry.
  if (!IsListEmpty(&m_deferred)) {
    // Move the whole list over to `taken`.
    taken.Flink = m_deferred.Flink;
    taken.Blink = m_deferred.Blink;
    taken.Flink->Blink = &taken;
    taken.Blink->Flink = &taken;
    InitializeListHead(&m_deferred);
  }
  KeReleaseSpinLock(&m_deferredLock, irql);
  while (!IsListEmpty(&taken)) {
    auto* entry = CFileEntry::FromStreamContext(
        CONTAINING_RECORD(RemoveHeadList(&taken), FSRTL_PER_STREAM_CONTEXT, Links));
    FreeCountedString(entry->TakeName());
    FreeEntry(entry);
  }
}

PFSRTL_ADVANCED_FCB_HEADER COpenFilesStorage::GetAdvancedFCBHeader(PFILE_OBJECT file) {
  if (KeGetCurrentIrql() > APC_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:GetAdvancedFCBHeader: Too high IRQL\n");
    return nullptr;
  }
  if (!FsRtlSupportsPerStreamContexts(file)) return nullptr;
  return static_cast<PFSRTL_ADVANCED_FCB_HEADER>(file->FsContext);
}

// Adds no reference. The caller must hold m_resource and take its reference before releasing it,
// or a removal could free the entry in between.
CFileEntry* COpenFilesStorage::FindLocked(PFSRTL_ADVANCED_FCB_HEADER header) {
  PFSRTL_PER_STREAM_CONTEXT found = FsRtlLookupPerStreamContext(header, this, Instance());
  return found != nullptr ? CFileEntry::FromStreamContext(found) : nullptr;
}

CFileEntry* COpenFilesStorage::fdAllocItem(PFILE_OBJECT file) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdAllocItem: Too high IRQL\n");
    return nullptr;
  }
  FreeDeferred();
  if (!FsRtlSupportsPerStreamContexts(file)) {
    etrace.Write(TRACE_WARNING, "COpenFilesStorage:fdAllocItem: Context is not supported for the file\n");
    return nullptr;
  }
  CFileEntry* entry = AllocateEntry();
  if (entry == nullptr) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdAllocItem: Cannot allocate memory for context\n");
    return nullptr;
  }
  // The storage and the instance value set here are the same pair that lookup and removal search
  // for.
  FsRtlInitPerStreamContext(entry->StreamContext(), this, Instance(), &OnStreamContextFree);
  return entry;
}

// Takes over the caller's reference to `entry` on every path: it goes to the stream on success and
// is released otherwise. Callers must go on with the returned pointer, which may be a different
// entry.
CFileEntry* COpenFilesStorage::fdInsertItem(PFILE_OBJECT file, CFileEntry* entry) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdInsertItem: Too high IRQL\n");
    entry->ReleaseRef();
    return nullptr;
  }
  FreeDeferred();
  PFSRTL_ADVANCED_FCB_HEADER header = GetAdvancedFCBHeader(file);
  if (header == nullptr) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdInsertItem: ContextPrt is NULL\n");
    entry->ReleaseRef();
    return nullptr;
  }
  CFileEntry* attached = nullptr;
  bool found = false;
  {
    // Look and insert under one exclusive hold: two first opens of a stream must end with one entry.
    ResourceHold hold(&m_resource, true);
    attached = FindLocked(header);
    if (attached != nullptr) {
      found = true;
      attached->AddRef();
    } else if (NT_SUCCESS(FsRtlInsertPerStreamContext(header, entry->StreamContext()))) {
      attached = entry;
      attached->AddRef();  // the stream keeps the initial reference
      attached->SetStream(header);
      InsertTailList(&m_attached, attached->AttachedLinks());
    }
  }
  if (found) {
    etrace.Write(TRACE_WARNING, "COpenFilesStorage:fdInsertItem: Context found\n");
    entry->ReleaseRef();
  } else if (attached == nullptr) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdInsertItem: Cannot insert context\n");
    entry->ReleaseRef();
  }
  return attached;
}

void COpenFilesStorage::fdRemoveItem(PFILE_OBJECT file) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdRemoveItem: Too high IRQL\n");
    return;
  }
  FreeDeferred();
  PFSRTL_ADVANCED_FCB_HEADER header = GetAdvancedFCBHeader(file);
  if (header == nullptr) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdRemoveItem: ContextPrt is NULL\n");
    return;
  }
  ResourceHold hold(&m_resource, true);
  while (PFSRTL_PER_STREAM_CONTEXT context = FsRtlRemovePerStreamContext(header, this, Instance())) {
    // FsRtlRemovePerStreamContext only unlinks the context, so the callback is called here. It
    // enters ForgetStream, which takes m_resource again; an exclusive owner may do that without
    // blocking itself.
    context->FreeCallback(context);
  }
}

CFileEntry* COpenFilesStorage::fdLookupItem(PFILE_OBJECT file) {
  // This call also checks the IRQL, so it has to come before FreeDeferred and the wait for the
  // resource.
  PFSRTL_ADVANCED_FCB_HEADER header = GetAdvancedFCBHeader(file);
  if (header == nullptr) return nullptr;
  FreeDeferred();
  // Sharing is enough for a lookup, and it still keeps removals out until the reference is added.
  ResourceHold hold(&m_resource, false);
  CFileEntry* entry = FindLocked(header);
  if (entry != nullptr) entry->AddRef();
  return entry;
}

CFileEntry* COpenFilesStorage::fdLookupFile(ULONG volumeSerial, ULONGLONG fileId) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdLookupFile: Too high IRQL\n");
    return nullptr;
  }
  return FindAttached(volumeSerial, &fileId);
}

CFileEntry* COpenFilesStorage::fdLookupVolumeFile(ULONG volumeSerial) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdLookupVolumeFile: Too high IRQL\n");
    return nullptr;
  }
  return FindAttached(volumeSerial, nullptr);
}

// Walks the attached list from its head, so the cost grows with the number of open streams. With a
// fileId the first match is returned even if it is a cache file; without one, cache files are
// skipped.
CFileEntry* COpenFilesStorage::FindAttached(ULONG volumeSerial, const ULONGLONG* fileId) {
  FreeDeferred();
  ResourceHold hold(&m_resource, false);
  for (LIST_ENTRY* link = m_attached.Flink; link != &m_attached; link = link->Flink) {
    CFileEntry* entry = CFileEntry::FromAttachedLinks(link);
    if (entry->VolumeSerial() != volumeSerial) continue;
    if (fileId != nullptr ? entry->FileId() == *fileId : !entry->HasState(FE_CACHE_FILE)) {
      entry->AddRef();
      return entry;
    }
  }
  return nullptr;
}

// The caller needs a reference of its own, because the callback drops the stream's and that could
// be the last.
void COpenFilesStorage::fdRemoveEntry(CFileEntry* entry) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    etrace.Write(TRACE_ERROR, "COpenFilesStorage:fdRemoveEntry: Too high IRQL\n");
    return;
  }
  ResourceHold hold(&m_resource, true);
  // While the entry is attached its stream is there: a stream going away detaches its entries first, and that
  // waits for the resource.
  PFSRTL_ADVANCED_FCB_HEADER stream = entry->Stream();
  if (stream == nullptr) return;
  while (PFSRTL_PER_STREAM_CONTEXT context = FsRtlRemovePerStreamContext(stream, this, Instance())) {
    context->FreeCallback(context);
  }
}

void COpenFilesStorage::ForgetStream(CFileEntry* entry) {
  ResourceHold hold(&m_resource, true);
  // An entry that was not inserted, or is already detached, has no stream and is in no list;
  // unlinking it would corrupt memory.
  if (entry->Stream() == nullptr) return;
  RemoveEntryList(entry->AttachedLinks());
  entry->SetStream(nullptr);
}
