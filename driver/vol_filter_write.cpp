// The volume filter's writes: a write of a tracked file stops its caching; user-mode writes of a cache file are
// scrambled as the file asks and keep the volume's memory cache current.
#include <cstring>

#include "driver/context_item.h"
#include "driver/edriver.h"
#include "driver/full_mem_cache.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/io_manager.h"

namespace {

// Without an item the completion context is null, which PostWrite takes as a write that no
// memory-cache update or scrambled buffer belongs to.
NTSTATUS Forward(VolumeFilterContext* context, PIRP request, CContextItem* item = nullptr) {
  return CEFilterDevice::ForwardWithAccounting(context, request, item != nullptr ? item->Accounting() : nullptr);
}

NTSTATUS CompleteWith(PIRP request, NTSTATUS status, ULONG_PTR information) {
  request->IoStatus.Information = information;
  CEDevice::Complete(request, status);
  return status;
}

// Resolves the current-position marker. WriteCacheFile deals with a write to the end of file
// before calling this, as the cast would turn that negative marker into a huge offset.
ULONGLONG WriteOffset(PIO_STACK_LOCATION stack) {
  const LONGLONG offset = stack->Parameters.Write.ByteOffset.QuadPart;
  if (offset == FILE_USE_FILE_POINTER_POSITION && stack->FileObject != nullptr) {
    return static_cast<ULONGLONG>(stack->FileObject->CurrentByteOffset.QuadPart);
  }
  return static_cast<ULONGLONG>(offset);
}

// Copies the caller's bytes into a prepared memory-cache update.
bool CopyIntoUpdate(PIRP request, CCacheBuffer* update, ULONG length) {
  PVOID source = request->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(request->MdlAddress, NormalPagePriority)
                                                : request->UserBuffer;
  BYTE* target = update->RequestedBytes();
  if (source == nullptr || target == nullptr) return false;
  // The shorter length wins, so neither buffer is overrun: a 4096-byte request with a 1024-byte
  // update copies 1024 bytes.
  std::memcpy(target, source, length < update->RequestedLength() ? length : update->RequestedLength());
  return true;
}

// Takes over the caller's reference to the entry: the early exits release it themselves, and once
// an item is created the reference goes with the item. Uncached writes then either update the
// memory cache or go down through a prepared buffer.
NTSTATUS WriteCacheFile(VolumeFilterContext* context, PIRP request, CFileEntry* entry) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PFILE_OBJECT file = stack->FileObject;
  const ULONG length = stack->Parameters.Write.Length;
  const bool toEnd = stack->Parameters.Write.ByteOffset.QuadPart == FILE_WRITE_TO_END_OF_FILE;
  if (toEnd) etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:Write: Extending cache file by write to end\n");
  // These writes are reported as complete in full length but never reach the volume. Besides
  // writes to the end, this covers file objects that PostSetInformation recorded for growing the
  // file.
  if (toEnd || context->CacheExtenders.ContainsFileObject(file)) {
    entry->ReleaseRef();
    return CompleteWith(request, STATUS_SUCCESS, length);
  }
  const ULONGLONG offset = WriteOffset(stack);
  if (!(request->Flags & (IRP_PAGING_IO | IRP_NOCACHE))) {
    entry->ReleaseRef();
    // Its completion tells the memory cache, once the bytes are in the file.
    return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
  }
  CMemCache* memory = CFullMemCache::Find(context->OwnDevice);
  CContextItem* item = CContextItem::Create(VolFilterLinkOf(context), request, entry);
  if (item == nullptr) {
    etrace.Write(TRACE_WARNING, "CEVolFilterDevice:Write: No memory for Context\n");
    entry->ReleaseRef();
    if (memory != nullptr) {
      if (CCacheBuffer* update = memory->PrepareUpdate(offset, length, nullptr)) memory->CompleteFetch(update, 0);
    }
    return Forward(context, request);
  }
  if (memory != nullptr) {
    // The update is built in the item's own buffer, so PostWrite can find it again through the
    // completion context and the item must live until then.
    CCacheBuffer* update = memory->PrepareUpdate(offset, length, &item->Buffer());
    if (update != nullptr && !CopyIntoUpdate(request, update, length)) {
      // The prepared update got no bytes, so it is closed with a count of 0 before being dropped;
      // the write then continues as one the memory cache does not follow.
      memory->CompleteFetch(update, 0);
      update = nullptr;
    }
    // Releasing the item and forwarding without it gives PostWrite a null context, which makes it
    // invalidate the written range instead of completing an update.
    if (update == nullptr) {
      item->Release();
      return Forward(context, request);
    }
    return Forward(context, request, item);
  }
  const NTSTATUS status = item->PrepareOrgBufferedWrite(offset, length);
  if (!NT_SUCCESS(status)) {
    // Handed down unchanged, the write would store the wrong bytes.
    item->Release();
    return CompleteWith(request, status, 0);
  }
  return Forward(context, request, item);
}

}  // namespace

// Only a write with a length and a tracked file needs work here. For an ordinary file the
// operation is registered before the write goes down, so caching has stopped by the time the
// volume's data changes.
NTSTATUS CEVolFilterDevice::Write(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PFILE_OBJECT file = stack->FileObject;
  if (stack->Parameters.Write.Length == 0 || file == nullptr) return Forward(context, request);
  CFileEntry* entry = g_Driver->Parts().Storage->fdLookupItem(file);
  if (entry == nullptr) return Forward(context, request);
  if (entry->HasState(FE_CACHE_FILE)) return WriteCacheFile(context, request, entry);
  RegisterOperation(context, file, entry, FE_OP_WRITE, stack->Parameters.Write.Length);
  entry->ReleaseRef();
  return Forward(context, request);
}

// Finishes what WriteCacheFile prepared. With an item, either the memory-cache update or the
// prepared buffer is completed; without one, a successful write to a cache file invalidates its
// range. A failed write counts as 0 bytes, so nothing is invalidated for it.
NTSTATUS CEVolFilterDevice::PostWrite(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  const ULONG bytes = NT_SUCCESS(request->IoStatus.Status) ? static_cast<ULONG>(request->IoStatus.Information) : 0;
  auto* item = static_cast<CContextItem*>(completionContext);
  CMemCache* memory = nullptr;
  if (item != nullptr) {
    CCacheBuffer& update = item->Buffer();
    if (update.Flags() & CB_MEM_UPDATE) {
      memory = CFullMemCache::Find(context->OwnDevice);
      // The update's device range starts at its first loaded block, not at the write's offset.
      const LONGLONG reached = static_cast<LONGLONG>(update.RequestedPosition()) + bytes - update.DevicePosition();
      // With requested position 6144, device position 8192 and 4096 bytes written, 2048 bytes of
      // the update are valid. Had only 1024 been written, the result would be -1024, and it is
      // passed as 0 because the cast would make it a huge count.
      if (memory != nullptr) memory->CompleteFetch(&update, reached > 0 ? static_cast<ULONG>(reached) : 0);
    } else {
      item->CompleteOrgBufferedWrite();
    }
    // Must follow the completion calls above, as the update lives inside the item.
    item->Release();
  } else if (bytes != 0) {
    // A write the memory cache did not follow: what it holds of that range is old now.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
    CFileEntry* entry =
        stack->FileObject != nullptr ? g_Driver->Parts().Storage->fdLookupItem(stack->FileObject) : nullptr;
    if (entry != nullptr) {
      // The lookup is needed because ordinary files also complete with a null context, and their
      // offsets mean nothing to the memory cache.
      if (entry->HasState(FE_CACHE_FILE) && (memory = CFullMemCache::Find(context->OwnDevice)) != nullptr) {
        memory->InvalidateRange(WriteOffset(stack), bytes);
      }
      entry->ReleaseRef();
    }
  }
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
