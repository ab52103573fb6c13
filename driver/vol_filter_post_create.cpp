// The work after an open that counts: the file's entry in the open-file storage with its identity, the
// offline readers, the cache file, and a content change by the open itself.
#include <cstddef>

#include "common/cache_file_format.h"
#include "driver/cache_position_calls.h"
#include "driver/counted_string.h"
#include "driver/edriver.h"
#include "driver/lookaside_lists.h"
#include "driver/open_files_storage.h"
#include "driver/sync_request.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "driver/volume_info.h"
#include "platform/nt/fast_io_dispatch.h"

namespace {

// Room for the query results in one lookaside allocation, which keeps them off the small kernel
// stack.
struct QueryBuffers {
  FILE_BASIC_INFORMATION Basic;
  FILE_STANDARD_INFORMATION Standard;
  FILE_INTERNAL_INFORMATION Internal;
};

// What is gathered about a file before it has an entry. Name is an owned string and may be set
// even when gathering failed, for instance for a stream, so AttachEntry frees it unless an entry
// takes it over.
struct Identity {
  PUNICODE_STRING Name = nullptr;
  ULONGLONG FileId = 0;
  LONGLONG LastWriteTime = 0;
  LONGLONG ChangeTime = 0;
  LONGLONG Size = 0;
  ULONG Flags = 0;
};

template <class Routine>
Routine FastIoEntry(PDEVICE_OBJECT device, Routine FAST_IO_DISPATCH::*entry) {
  const FAST_IO_DISPATCH* table = device->DriverObject->FastIoDispatch;
  if (table == nullptr) return nullptr;
  const auto end = reinterpret_cast<const char*>(&(table->*entry)) + sizeof(Routine);
  // A driver may supply a table shorter than the full structure, so an entry counts only if it
  // ends within the stated size. One at offset 32 with 8-byte pointers ends at 40: a table of 40
  // bytes has it, one of 32 does not, and reading it would run past the end.
  if (static_cast<ULONG>(end - reinterpret_cast<const char*>(table)) > table->SizeOfFastIoDispatch) return nullptr;
  return table->*entry;
}

// Basic or standard information of the open file: through the fast-I/O table of the driver below, else with a
// request of our own.
template <class Info, class Routine>
NTSTATUS QueryOpenFile(PDEVICE_OBJECT lower, PFILE_OBJECT file, Info* info, Routine FAST_IO_DISPATCH::*entry,
                       FILE_INFORMATION_CLASS infoClass, const char* fallbackText) {
  IO_STATUS_BLOCK iosb{};
  // TRUE allows the routine to wait. If it returns FALSE, the status block means nothing; that
  // case and a failed status both fall through to the request below.
  if (Routine fast = FastIoEntry(lower, entry); fast != nullptr && fast(file, TRUE, info, &iosb, lower)) {
    if (NT_SUCCESS(iosb.Status)) return iosb.Status;
  }
  etrace.Write(TRACE_INFORMATION, fallbackText);
  return QueryFileInformation(lower, file, infoClass, info, sizeof(Info));
}

NTSTATUS QueryStandard(PDEVICE_OBJECT lower, PFILE_OBJECT file, QueryBuffers* buffers) {
  return QueryOpenFile(lower, file, &buffers->Standard, &FAST_IO_DISPATCH::FastIoQueryStandardInfo,
                       FileStandardInformation,
                       "CEVolFilterDevice:OnPostCreateWi: Fast query standard failed, using IRP\n");
}

// The cache file is tracked under its name whatever its size; its end of file is the volume's cache size.
bool CacheFileIdentity(VolumeFilterContext* context, const CreateContext* create, PFILE_OBJECT file,
                       Identity* identity) {
  bool isStream = false;
  identity->Name = CEVolFilterDevice::CreateLFNName(context, create->Name, file, &isStream);
  // A stream of the cache file is not the cache file. The name may be allocated by now and is left
  // in `identity` for the caller to free.
  if (identity->Name == nullptr || isStream) return false;
  identity->Flags = FE_CACHE_FILE;
  auto* buffers = static_cast<QueryBuffers*>(g_Lists.FileInformation->Allocate(sizeof(QueryBuffers)));
  if (buffers == nullptr) {
    etrace.Write(TRACE_WARNING, "CEVolFilterDevice:OnPostCreateWi: Cannot allocate file info struct\n");
    // Still a success: the name and flag are enough to track the cache file, and its size stays 0
    // in the identity.
    return true;
  }
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  if (lower != nullptr && NT_SUCCESS(QueryStandard(lower, file, buffers))) {
    identity->Size = buffers->Standard.EndOfFile.QuadPart;
    // Reached only with a size just read, so a failed query does not overwrite the recorded one
    // with 0.
    g_Driver->Parts().VolumeTable->SetCacheFileSize(context->OwnDevice, identity->Size, false);
  }
  g_Lists.FileInformation->Free(buffers);
  return true;
}

// Gathers the identity step by step and gives up at the first thing that rules the file out, so a
// file that is not tracked is spared the later queries. The buffers belong to the caller.
bool TrackedFileIdentity(VolumeFilterContext* context, const CreateContext* create, PFILE_OBJECT file,
                         ULONG_PTR result, QueryBuffers* buffers, Identity* identity) {
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  // Linux maps executables through ordinary read opens, so read access alone decides.
  if (lower == nullptr || !file->ReadAccess) return false;
  if (!NT_SUCCESS(QueryOpenFile(lower, file, &buffers->Basic, &FAST_IO_DISPATCH::FastIoQueryBasicInfo,
                                FileBasicInformation,
                                "CEVolFilterDevice:OnPostCreateWi: Fast query basic failed, using IRP\n"))) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:OnPostCreateWi: Cannot get file basic information\n");
    return false;
  }
  identity->LastWriteTime = buffers->Basic.LastWriteTime.QuadPart;
  identity->ChangeTime = buffers->Basic.ChangeTime.QuadPart;
  // The standard information is not needed to refuse these, so the test comes before that query.
  if (buffers->Basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  if (!NT_SUCCESS(QueryStandard(lower, file, buffers))) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:OnPostCreateWi: Cannot get file standard information\n");
    return false;
  }
  identity->Size = buffers->Standard.EndOfFile.QuadPart;
  const bool replaced = result == FILE_SUPERSEDED || result == FILE_OVERWRITTEN;
  // An empty file has nothing to cache, but one just emptied by a replacing open still needs an
  // entry, since TrackOpen registers the content change on it. A file of exactly the limit is
  // accepted.
  if (identity->Size > TRACKED_FILE_SIZE_LIMIT || (identity->Size == 0 && !replaced)) return false;
  bool isStream = false;
  identity->Name = CEVolFilterDevice::CreateLFNName(context, create->Name, file, &isStream);
  if (identity->Name == nullptr || isStream) return false;
  if (!NT_SUCCESS(QueryFileInformation(lower, file, FileInternalInformation, &buffers->Internal,
                                       sizeof(buffers->Internal)))) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:OnPostCreateWi: Cannot get file internal information\n");
    return false;
  }
  identity->FileId = static_cast<ULONGLONG>(buffers->Internal.IndexNumber.QuadPart);
  // Asks TrackOpen to look up the file's cache positions once its entry is in the storage.
  identity->Flags = FE_LOOKUP_POSITIONS;
  return true;
}

// A new entry for the stream with the file's identity, or the one another open attached first; referenced.
CFileEntry* AttachEntry(VolumeFilterContext* context, const CreateContext* create, PFILE_OBJECT file,
                        ULONG_PTR result) {
  Identity identity;
  bool known = false;
  if (create->Type == CREATE_CACHE_FILE) {
    known = CacheFileIdentity(context, create, file, &identity);
  } else if (auto* buffers = static_cast<QueryBuffers*>(g_Lists.FileInformation->Allocate(sizeof(QueryBuffers)))) {
    known = TrackedFileIdentity(context, create, file, result, buffers, &identity);
    g_Lists.FileInformation->Free(buffers);
  } else {
    etrace.Write(TRACE_WARNING, "CEVolFilterDevice:OnPostCreateWi: Cannot allocate file info struct\n");
  }
  COpenFilesStorage* storage = g_Driver->Parts().Storage;
  CFileEntry* entry = known ? storage->fdAllocItem(file) : nullptr;
  if (entry == nullptr) {
    // Covers both a file that is not tracked and a failed entry allocation; in either case no
    // entry took the name over.
    if (identity.Name != nullptr) FreeCountedString(identity.Name);
    return nullptr;
  }
  const ULONG hash = zv::ComputeNameHash(identity.Name->Buffer, identity.Name->Length / sizeof(WCHAR));
  // From here on the entry holds the name, so it is not freed in this function.
  entry->SetName(identity.Name);
  entry->SetIdentity(hash, identity.FileId, identity.LastWriteTime, identity.Size, context->Vsn, context->SlotHint);
  entry->SetChangeTime(identity.ChangeTime);
  entry->SetState(identity.Flags);
  // Name, identity and state are set first, because other threads can find the entry once it is
  // inserted. The returned entry may be another open's, so it is used instead of the local one.
  return storage->fdInsertItem(file, entry);
}

// Finds or makes the entry of the opened file and acts on the kind of open. Both ways yield a
// reference, which is dropped at the end.
void TrackOpen(VolumeFilterContext* context, const CreateContext* create, PFILE_OBJECT file, ULONG_PTR result) {
  // Comes before the entry is looked for, so that an offline reader is recorded even when its file
  // is not tracked.
  if (create->Type == CREATE_OFFLINE_READER) context->OfflineReaders.AddFileObject(file);
  const DriverParts& parts = g_Driver->Parts();
  CFileEntry* entry = parts.Storage->fdLookupItem(file);
  if (entry == nullptr) entry = AttachEntry(context, create, file, result);
  if (entry == nullptr) return;
  // An entry found in the storage may lack this flag, so it is set here and not only when a new
  // one is made.
  if (create->Type == CREATE_CACHE_FILE) entry->SetState(FE_CACHE_FILE);
  if (entry->HasState(FE_CACHE_FILE)) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:OnPostCreateWi: Cache file open\n");
    parts.VolumeTable->SetFlags(context->OwnDevice, VF_CACHE_FILE);
  } else if (result == FILE_SUPERSEDED || result == FILE_OVERWRITTEN) {
    entry->RegisterOperation(FE_OP_CONTENT_REPLACED);
  } else if (entry->ClearState(FE_LOOKUP_POSITIONS) & FE_LOOKUP_POSITIONS) {
    // The flag is cleared and tested in one step, so the lookup is not repeated by a later open of
    // the same entry. An open that replaced the content does not get here.
    parts.Positions->FindCachePositions(entry);
  }
  entry->ReleaseRef();
}

}  // namespace

// Finishes an open either in a work item or directly in the completion path, and `fromWorkItem`
// decides who completes the request. It takes over `data` and frees it.
NTSTATUS CEVolFilterDevice::OnPostCreateWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PIRP request, PVOID data) {
  auto* context = static_cast<VolumeFilterContext*>(device->DeviceExtension);
  auto* create = static_cast<CreateContext*>(data);
  // Needs the file object and the open's result, so it must run before the request is completed
  // and possibly freed.
  TrackOpen(context, create, IoGetCurrentIrpStackLocation(request)->FileObject, request->IoStatus.Information);
  FreeCreateContext(create);
  if (fromWorkItem) {
    // Completion was held back for the work item, so it is resumed here; the request must not be
    // touched afterwards.
    IoCompleteRequest(request, IO_NO_INCREMENT);
  } else if (request->PendingReturned) {
    // On the direct path completion simply goes on, and NT requires a pending mark from below to
    // be passed up at this level.
    IoMarkIrpPending(request);
  }
  // Kept last, since the context must stay valid until all work for the request is done.
  CEDevice::LeaveRequest(context);
  // Tells only that the work was done; the outcome of the open stays in the request's own status.
  return STATUS_SUCCESS;
}
