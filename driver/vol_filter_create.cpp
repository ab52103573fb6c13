// The volume filter's opens: the handler sorts them, the completion picks the ones that opened a file worth
// tracking and hands them to the post-create work.
#include <new>
#include <string_view>

#include "driver/counted_string.h"
#include "driver/data_cache.h"
#include "driver/driver_work_item.h"
#include "driver/edriver.h"
#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/file_information.h"

namespace {

CreateContext* NewCreateContext(ULONG type) {
  void* memory = g_Lists.CreateContexts->Allocate(sizeof(CreateContext));
  if (memory == nullptr) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:Create: No memory for create context\n");
    return nullptr;
  }
  return new (memory) CreateContext{type, nullptr};
}

// The open goes down with its context; the completion step gets it back. STATUS_PENDING.
NTSTATUS ForwardCreate(VolumeFilterContext* context, PIRP request, CreateContext* create) {
  IoMarkIrpPending(request);
  CEFilterDevice::ForwardWithCompletion(context, request, true, create);
  return STATUS_PENDING;
}

bool IsCachePath(PCUNICODE_STRING name) {
  const CachePathText path = g_Driver->Parts().Cache->CachePath();
  return name != nullptr && std::u16string_view(name->Buffer, name->Length / sizeof(WCHAR)) == path.View();
}

bool CreatedSuccessfully(PIRP request) {
  const NTSTATUS status = request->IoStatus.Status;
  if (status == STATUS_REPARSE) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_CreatedSuccessfully: Reparse returned\n");
    return false;
  }
  const ULONG_PTR result = request->IoStatus.Information;
  if (!NT_SUCCESS(status) || result == FILE_DOES_NOT_EXIST) return false;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  if (result == FILE_EXISTS && (stack->Flags & SL_OPEN_TARGET_DIRECTORY)) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_CreatedSuccessfully: Rename target open\n");
    return false;
  }
  if (stack->FileObject->Vpb == nullptr) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_CreatedSuccessfully: No VPB\n");
    return false;
  }
  return true;
}

bool CreatedSupportedObject(PIRP request) {
  const ULONG flags = IoGetCurrentIrpStackLocation(request)->FileObject->Flags;
  const char* refused = nullptr;
  if (flags & FO_NAMED_PIPE) {
    refused = "Pipe";
  } else if (flags & FO_STREAM_FILE) {
    refused = "Stream";
  } else if (flags & FO_MAILSLOT) {
    refused = "Mail slot";
  } else if (flags & FO_TEMPORARY_FILE) {
    return false;
  } else if (request->Cancel) {
    refused = "Canceled";
  } else if (flags & FO_DIRECT_DEVICE_OPEN) {
    refused = "Direct device";
  } else if (flags & FO_VOLUME_OPEN) {
    refused = "Volume";
  }
  if (refused == nullptr) return true;
  etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_CreatedSupportedObject: %s\n", refused);
  return false;
}

}  // namespace

void CEVolFilterDevice::FreeCreateContext(CreateContext* create) {
  if (create->Name != nullptr) FreeCountedString(create->Name);
  g_Lists.CreateContexts->Free(create);
}

NTSTATUS CEVolFilterDevice::Create(DeviceContext* deviceContext, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(deviceContext);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  PFILE_OBJECT file = stack->FileObject;
  if (file == nullptr) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_InvalidOrSpecial: No file object\n");
    return CEFilterDevice::PassThrough(context, request);
  }
  if (stack->Flags & SL_OPEN_PAGING_FILE) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateType_InvalidOrSpecial: Open page file\n");
    return CEFilterDevice::PassThrough(context, request);
  }

  const std::u16string_view name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
  if (name.empty() && file->RelatedFileObject == nullptr) {
    if (stack->Parameters.Create.ShareAccess & FILE_SHARE_WRITE) return CEFilterDevice::PassThrough(context, request);
    etrace.Write(TRACE_INFORMATION,
                 "CEVolFilterDevice::CreateType_VolumeForExcusiveAccess: Open volume with no write share\n");
    // The context comes first: a cache released for an open that then goes untracked would never come back.
    CreateContext* create = NewCreateContext(CREATE_VOLUME_EXCLUSIVE);
    if (create == nullptr) return CEFilterDevice::PassThrough(context, request);
    g_Driver->Parts().Cache->PostUnmount(context->OwnDevice, true, false);
    return ForwardCreate(context, request, create);
  }

  const ULONG options = stack->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
  if ((options & FILE_DIRECTORY_FILE) || (!name.empty() && name.back() == u'\\')) {
    return CEFilterDevice::PassThrough(context, request);
  }
  CreateContext* create = NewCreateContext(CREATE_FILE);
  if (create == nullptr) return CEFilterDevice::PassThrough(context, request);
  if (!(options & FILE_OPEN_BY_FILE_ID)) CreateMatchFQName(context, file, &create->Name);
  if (stack->Parameters.Create.FileAttributes & FILE_ATTRIBUTE_OFFLINE) create->Type = CREATE_OFFLINE_READER;
  // Case counts: only the driver's own spelling names the cache file.
  if (IsCachePath(create->Name)) create->Type = CREATE_CACHE_FILE;
  return ForwardCreate(context, request, create);
}

NTSTATUS CEVolFilterDevice::PostCreate(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  auto* create = static_cast<CreateContext*>(completionContext);
  if (create->Type == CREATE_VOLUME_EXCLUSIVE) {
    if (!NT_SUCCESS(request->IoStatus.Status)) {
      g_Driver->Parts().Cache->PostMount(context->OwnDevice, MountMode::Remount);
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:Create: Volume not opened for exclusive access\n");
    } else {
      context->ExclusiveHandles.AddFileObject(IoGetCurrentIrpStackLocation(request)->FileObject);
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:Create: Volume opened for exclusive access\n");
    }
  } else if (CreatedSuccessfully(request) && CreatedSupportedObject(request) &&
             (request->IoStatus.Information != FILE_CREATED || create->Type == CREATE_CACHE_FILE)) {
    CEDevice::EnterRequest(context);  // left by the post-create work
    NTSTATUS status;
    if (CWorkItem::Completion(context->WorkItemDevice, &status, &OnPostCreateWi, request, create)) return status;
    // Without a work item the open completes untracked.
    CEDevice::LeaveRequest(context);
  }
  FreeCreateContext(create);
  return CEFilterDevice::DefaultCompletion(context, request, nullptr);
}
