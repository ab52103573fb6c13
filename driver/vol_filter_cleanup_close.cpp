// The volume filter's byte-range locks, cleanup and close: an exclusive lock stops a file's caching, the handle
// sets forget closed handles, and the close of the last exclusive volume handle brings the volume's cache back.
#include "driver/edriver.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "driver/volume_flags.h"
#include "driver/volume_info.h"

namespace {

// The file's entry, referenced, or nullptr.
CFileEntry* EntryOf(PFILE_OBJECT file) {
  return file != nullptr ? g_Driver->Parts().Storage->fdLookupItem(file) : nullptr;
}

}  // namespace

// Only a request for an exclusive lock on a file with an entry needs a completion step. The
// reference taken by EntryOf travels as the completion context, so the entry lasts until
// PostLockControl.
NTSTATUS CEVolFilterDevice::LockControl(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  if (stack->MinorFunction != IRP_MN_LOCK || !(stack->Flags & SL_EXCLUSIVE_LOCK)) {
    return CEFilterDevice::PassThrough(context, request);
  }
  CFileEntry* entry = EntryOf(stack->FileObject);
  if (entry == nullptr) return CEFilterDevice::PassThrough(context, request);
  return CEFilterDevice::ForwardWithCompletion(context, request, true, entry);  // the completion releases the entry
}

NTSTATUS CEVolFilterDevice::PostLockControl(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  if (auto* entry = static_cast<CFileEntry*>(completionContext)) {
    // A lock that the file system refused changes nothing for the file's caching, but the
    // reference is given back either way.
    if (NT_SUCCESS(request->IoStatus.Status)) {
      RegisterOperation(context, IoGetCurrentIrpStackLocation(request)->FileObject, entry, FE_OP_TIME_OR_LOCK, 0);
    }
    entry->ReleaseRef();
  }
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::Cleanup(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
  context->OfflineReaders.RemoveFileObject(file);
  CFileEntry* entry = EntryOf(file);
  if (entry == nullptr) return CEFilterDevice::PassThrough(context, request);
  // The state is read before the reference goes, because the entry may not outlast it.
  const bool cacheFile = entry->HasState(FE_CACHE_FILE);
  entry->ReleaseRef();
  if (!cacheFile) return CEFilterDevice::PassThrough(context, request);
  // Only the cache file's cleanup needs the completion step, where the handle leaves
  // CacheExtenders. Until the file system is done the handle still counts as one that grew the
  // file.
  return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
}

NTSTATUS CEVolFilterDevice::PostCleanup(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  context->CacheExtenders.RemoveFileObject(IoGetCurrentIrpStackLocation(request)->FileObject);
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::Close(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(request)->FileObject;
  // Done before the request goes down, while the file object surely still exists. Code 0 does not
  // bring the entry into the journal.
  RegisterOperation(context, file, 0, 0);
  // Only a result of 0 from RemoveFileObject leads to the release of the volume in PostClose;
  // every other close passes straight through.
  if (file == nullptr || context->ExclusiveHandles.RemoveFileObject(file) != 0) {
    return CEFilterDevice::PassThrough(context, request);
  }
  etrace.Write(TRACE_INFORMATION,
               "CEVolFilterDevice:Close: All volume handles, opened for exclusive access, are closed\n");
  return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
}

// The order matters: the table flag and Locked are cleared before the reload is asked for, so
// IsLocked already answers false when the reload begins. The release store makes the cleared flag
// visible after the work before it.
void CEVolFilterDevice::VolumeReleased(VolumeFilterContext* context) {
  g_Driver->Parts().VolumeTable->ClearFlags(context->OwnDevice, VF_LOCKED);
  __atomic_store_n(&context->Locked, UCHAR(0), __ATOMIC_RELEASE);
  ReloadVolumeCache(context);
}

NTSTATUS CEVolFilterDevice::PostClose(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  // The volume is released whatever status the close ended with.
  VolumeReleased(context);
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
