// The volume filter's set-information: time, size, rename and delete stop a file's caching; a rename or delete of
// the cache file releases the volume's cache first, and its end of file tells who grew it.
#include "driver/data_cache.h"
#include "driver/edriver.h"
#include "driver/open_files_storage.h"
#include "driver/vol_filter_device.h"
#include "driver/volume_flags.h"
#include "driver/volume_info.h"
#include "platform/nt/file_information.h"

namespace {

// True only for a request that turns deletion on. A disposition with DeleteFile FALSE, or an Ex
// form without FILE_DISPOSITION_DELETE, takes a deletion back, so it must not stop caching or
// release a cache.
bool IsDelete(PIO_STACK_LOCATION stack, PVOID buffer) {
  if (buffer == nullptr) return false;
  switch (stack->Parameters.SetFile.FileInformationClass) {
    case FileDispositionInformation: return static_cast<const FILE_DISPOSITION_INFORMATION*>(buffer)->DeleteFile;
    case FileDispositionInformationEx:
      return (static_cast<const FILE_DISPOSITION_INFORMATION_EX*>(buffer)->Flags & FILE_DISPOSITION_DELETE) != 0;
    default: return false;
  }
}

}  // namespace

// Sorts out the requests that matter, then splits on whether the file is the cache file. An
// ordinary file is registered before the request goes down, so its caching stops even if the
// volume then refuses the change. A cache file keeps its entry as the completion context, and
// PostSetInformation finishes the work once the outcome is known.
NTSTATUS CEVolFilterDevice::SetInformation(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PFILE_OBJECT file = stack->FileObject;
  PVOID buffer = request->AssociatedIrp.SystemBuffer;
  if (file == nullptr || buffer == nullptr) return CEFilterDevice::PassThrough(context, request);
  switch (stack->Parameters.SetFile.FileInformationClass) {
    case FileBasicInformation: {
      const LONGLONG lastWrite = static_cast<const FILE_BASIC_INFORMATION*>(buffer)->LastWriteTime.QuadPart;
      // A last write time of 0 leaves the stored time alone and -1 only stops automatic updates,
      // so neither counts as a change. FE_OP_TIME_OR_LOCK does not by itself remove the file's
      // entry from the storage.
      if (lastWrite != 0 && lastWrite != -1) RegisterOperation(context, file, FE_OP_TIME_OR_LOCK, 0);
      return CEFilterDevice::PassThrough(context, request);
    }
    case FileRenameInformation:
    case FileDispositionInformation:
    case FileDispositionInformationEx:
    case FileEndOfFileInformation: break;
    default: return CEFilterDevice::PassThrough(context, request);
  }
  const bool endOfFile = stack->Parameters.SetFile.FileInformationClass == FileEndOfFileInformation;
  const bool rename = stack->Parameters.SetFile.FileInformationClass == FileRenameInformation;
  if (!endOfFile && !rename && !IsDelete(stack, buffer)) return CEFilterDevice::PassThrough(context, request);
  CFileEntry* entry = g_Driver->Parts().Storage->fdLookupItem(file);
  if (entry == nullptr) return CEFilterDevice::PassThrough(context, request);
  if (!entry->HasState(FE_CACHE_FILE)) {
    RegisterOperation(context, file, entry, endOfFile ? FE_OP_END_OF_FILE : (rename ? FE_OP_RENAME : FE_OP_DELETE), 0);
    entry->ReleaseRef();
    return CEFilterDevice::PassThrough(context, request);
  }
  // Released with wait set, before the request is forwarded: the cache has to let go of its file
  // before that file is renamed or deleted. An end of file skips this and leaves the cache loaded.
  if (!endOfFile) ReleaseVolumeCache(context, true, true);
  return CEFilterDevice::ForwardWithCompletion(context, request, true, entry);  // the completion releases the entry
}

// Second half of SetInformation for a cache file; the context is the entry whose reference
// SetInformation handed over, and it is given back here on success and failure alike.
NTSTATUS CEVolFilterDevice::PostSetInformation(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  auto* entry = static_cast<CFileEntry*>(completionContext);
  if (entry == nullptr) return CEFilterDevice::DefaultCompletion(context, request, completionContext);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  const bool succeeded = NT_SUCCESS(request->IoStatus.Status);
  const DriverParts& parts = g_Driver->Parts();
  if (stack->Parameters.SetFile.FileInformationClass == FileEndOfFileInformation) {
    if (succeeded) {
      const bool advanceOnly = stack->Parameters.SetFile.AdvanceOnly != FALSE;
      const LONGLONG end =
          static_cast<const FILE_END_OF_FILE_INFORMATION*>(request->AssociatedIrp.SystemBuffer)->EndOfFile.QuadPart;
      entry->SetFileSize(end, advanceOnly);
      // A positive result means this request made the file larger, for example from 4096 to 8192.
      // The file object that did so is remembered, and WriteCacheFile completes its later writes
      // without sending them down.
      if (parts.VolumeTable->SetCacheFileSize(context->OwnDevice, end, advanceOnly) > 0) {
        context->CacheExtenders.AddFileObject(stack->FileObject);
      }
    }
  } else if (succeeded) {
    parts.VolumeTable->ClearFlags(context->OwnDevice, VF_CACHE_FILE);
    parts.Storage->fdRemoveItem(stack->FileObject);
  } else {
    // The rename or delete failed, so the cache file is still there and the cache released
    // beforehand is brought back.
    ReloadVolumeCache(context);
  }
  entry->ReleaseRef();
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
