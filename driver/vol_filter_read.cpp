// The volume filter's reads: unbuffered reads of tracked files go to the cache that holds the file, reads of a
// cache file by user mode are unscrambled, every other read goes to the volume, counted.
#include "driver/context_item.h"
#include "driver/data_cache.h"
#include "driver/data_cache_volume.h"
#include "driver/edriver.h"
#include "driver/loaded_cache_calls.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/io_manager.h"

namespace {

NTSTATUS Forward(VolumeFilterContext* context, PIRP request) {
  return CEFilterDevice::ForwardWithAccounting(context, request, nullptr);
}

NTSTATUS Fail(PIRP request, NTSTATUS status) {
  request->IoStatus.Information = 0;
  CEDevice::Complete(request, status);
  return status;
}

// The file offset of a read or write: the request's, or the file's current position when it asks for that.
ULONGLONG TransferOffset(PIO_STACK_LOCATION stack) {
  const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
  if (offset == FILE_USE_FILE_POINTER_POSITION && stack->FileObject != nullptr) {
    return static_cast<ULONGLONG>(stack->FileObject->CurrentByteOffset.QuadPart);
  }
  return static_cast<ULONGLONG>(offset);
}

// A user-mode read of the cache file: it goes down into a buffer of the context, which gives the caller the
// plain bytes. A read that cannot be set up that way fails, as its raw bytes would be wrong.
NTSTATUS ReadCacheFile(VolumeFilterContext* context, PIRP request, CContextItem* item) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (item->LockUserBuffer()) status = item->PrepareOrgBufferedRead(TransferOffset(stack), stack->Parameters.Read.Length);
  if (!NT_SUCCESS(status)) {
    item->Release();
    return Fail(request, status);
  }
  return CEFilterDevice::ForwardWithAccounting(context, request, item->Accounting());
}

// The cache that serves the entry's read, acquired; nullptr when none does.
CDataCacheVolume* ChooseCache(VolumeFilterContext* context, CFileEntry* entry, ULONG length) {
  LoadedCacheCalls& loaded = *g_Driver->Parts().Loaded;
  CDataCacheVolume* first = loaded.FindLoadedCache(entry->CacheKey(0));
  if (first == nullptr) {
    CEVolFilterDevice::QueueCachePositionLookup(context, entry);
    return nullptr;
  }
  if (first->IsMemoryCache() || entry->StartPage(1) <= 0 || entry->CacheKey(1) == 0) return first;
  CDataCacheVolume* second = loaded.FindLoadedCache(entry->CacheKey(1));
  if (second == nullptr) return first;
  if (CDataCacheVolume::PreferFirst(first, second, length)) {
    second->Release();
    return first;
  }
  first->Release();
  return second;
}

}  // namespace

NTSTATUS CEVolFilterDevice::Read(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PFILE_OBJECT file = stack->FileObject;
  if (!(request->Flags & (IRP_PAGING_IO | IRP_NOCACHE)) || stack->MinorFunction != IRP_MN_NORMAL ||
      stack->Parameters.Read.Length == 0 || file == nullptr || context->OfflineReaders.ContainsFileObject(file)) {
    return Forward(context, request);
  }
  CFileEntry* entry = g_Driver->Parts().Storage->fdLookupItem(file);
  if (entry == nullptr) return Forward(context, request);
  CContextItem* item = CContextItem::Create(VolFilterLinkOf(context), request, entry);
  if (item == nullptr) {
    etrace.Write(TRACE_WARNING, "CEVolFilterDevice:Read: No memory for Context\n");
    entry->ReleaseRef();
    return Forward(context, request);
  }
  if (entry->HasState(FE_CACHE_FILE)) return ReadCacheFile(context, request, item);

  CDataCacheVolume* cache = nullptr;
  if (!g_Driver->Parts().Cache->IsCachingSuspended() && entry->IsCached() && item->ExtractReadParams()) {
    cache = ChooseCache(context, entry, item->ClippedLength());
  }
  if (cache == nullptr) return CEFilterDevice::ForwardWithAccounting(context, request, item->Accounting());
  const NTSTATUS status = cache->ReadData(item);
  item->Release();
  return status;
}

NTSTATUS CEVolFilterDevice::PostRead(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  const ULONG bytes = NT_SUCCESS(request->IoStatus.Status) ? static_cast<ULONG>(request->IoStatus.Information) : 0;
  CCacheStatistics& statistics = g_Driver->Parts().Cache->Statistics();
  auto* item = static_cast<CContextItem*>(completionContext);
  if (item == nullptr) {
    if (NT_SUCCESS(request->IoStatus.Status)) statistics.CountRead(ReadEvent::UntrackedRead, bytes);
  } else if (item->Entry()->HasState(FE_CACHE_FILE)) {
    if (!item->CompleteOrgBufferedRead(bytes)) {
      // The caller's buffer holds no plain bytes: a success here would hand it garbage.
      request->IoStatus.Status = STATUS_INVALID_USER_BUFFER;
      request->IoStatus.Information = 0;
    }
    item->Release();
  } else {
    if (NT_SUCCESS(request->IoStatus.Status)) {
      CFileEntry* entry = item->Entry();
      entry->SetRequestor(IoGetRequestorProcessId(request));
      if (item->Flags() & CI_SENT_TO_SOURCE) {
        RegisterOperation(context, nullptr, entry, FE_OP_READ_SENT_TO_SOURCE, bytes);
        statistics.CountRead(ReadEvent::SplitRead, bytes);
      } else {
        RegisterOperation(context, nullptr, entry, FE_OP_READ_FROM_SOURCE, bytes);
        statistics.CountRead(ReadEvent::SourceRead, bytes);
      }
    }
    item->Release();
  }
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
