// The volume filter's file-system controls: a lock, dismount or verify of the volume releases its cache before
// the file system acts, and a failure brings it back; controls that change a file's content stop its caching.
#include "driver/edriver.h"
#include "driver/file_entry.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "driver/volume_flags.h"
#include "driver/volume_info.h"

namespace {

constexpr ULONG FSCTL_LOCK_VOLUME_FUNCTION = 6;
constexpr ULONG FSCTL_UNLOCK_VOLUME_FUNCTION = 7;
constexpr ULONG FSCTL_DISMOUNT_VOLUME_FUNCTION = 8;

ULONG FunctionOf(PIO_STACK_LOCATION stack) { return (stack->Parameters.FileSystemControl.FsControlCode >> 2) & 0xFFF; }

// Controls that replace what a read of the file returns.
bool ChangesContent(ULONG function) {
  switch (function) {
    case 16:   // FSCTL_SET_COMPRESSION
    case 41:   // FSCTL_SET_REPARSE_POINT
    case 43:   // FSCTL_DELETE_REPARSE_POINT
    case 49:   // FSCTL_SET_SPARSE
    case 50:   // FSCTL_SET_ZERO_DATA
    case 53:   // FSCTL_SET_ENCRYPTION
    case 54:   // FSCTL_ENCRYPTION_FSCTL_IO
    case 57:   // FSCTL_WRITE_RAW_ENCRYPTED
    case 130:  // FSCTL_FILE_LEVEL_TRIM
    case 154:  // FSCTL_OFFLOAD_WRITE
    case 195:  // FSCTL_SET_EXTERNAL_BACKING
    case 196:  // FSCTL_DELETE_EXTERNAL_BACKING
    case 209:  // FSCTL_DUPLICATE_EXTENTS_TO_FILE
      return true;
    default: return false;
  }
}

}  // namespace

NTSTATUS CEVolFilterDevice::FileSystemControl(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  switch (stack->MinorFunction) {
    case IRP_MN_VERIFY_VOLUME:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: IRP_MN_VERIFY_VOLUME\n");
      ReleaseVolumeCache(context, false, true);
      return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
    case IRP_MN_KERNEL_CALL:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: IRP_MN_KERNEL_CALL\n");
      [[fallthrough]];
    case IRP_MN_USER_FS_REQUEST: break;
    default:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: (%lu)\n", ULONG(stack->MinorFunction));
      return CEFilterDevice::PassThrough(context, request);
  }
  const ULONG function = FunctionOf(stack);
  switch (function) {
    case FSCTL_LOCK_VOLUME_FUNCTION:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_LOCK_VOLUME\n");
      ReleaseVolumeCache(context, true, false);
      return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
    case FSCTL_UNLOCK_VOLUME_FUNCTION:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_UNLOCK_VOLUME\n");
      return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
    case FSCTL_DISMOUNT_VOLUME_FUNCTION:
      etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_DISMOUNT_VOLUME\n");
      ReleaseVolumeCache(context, true, true);
      return CEFilterDevice::ForwardWithCompletion(context, request, true, nullptr);
    default:
      if (ChangesContent(function)) RegisterOperation(context, stack->FileObject, FE_OP_CONTENT_REPLACED, 0);
      return CEFilterDevice::PassThrough(context, request);
  }
}

NTSTATUS CEVolFilterDevice::PostFileSystemControl(VolumeFilterContext* context, PIRP request,
                                                  PVOID completionContext) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  const bool succeeded = NT_SUCCESS(request->IoStatus.Status);
  if (stack->MinorFunction == IRP_MN_VERIFY_VOLUME) {
    if (succeeded) ReloadVolumeCache(context);
    return CEFilterDevice::DefaultCompletion(context, request, completionContext);
  }
  switch (FunctionOf(stack)) {
    case FSCTL_LOCK_VOLUME_FUNCTION:
      if (succeeded) {
        context->ExclusiveHandles.AddFileObject(stack->FileObject);
      } else {
        etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_LOCK_VOLUME FAILED\n");
        ReloadVolumeCache(context);
      }
      break;
    case FSCTL_UNLOCK_VOLUME_FUNCTION:
      if (succeeded) {
        etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_UNLOCK_VOLUME SUCCESS\n");
        // The unlocked handle no longer holds the volume, and its close will not look for the cache again.
        if (context->ExclusiveHandles.RemoveFileObject(stack->FileObject) == 0) VolumeReleased(context);
      }
      break;
    case FSCTL_DISMOUNT_VOLUME_FUNCTION:
      if (succeeded) {
        // The dismounting handle holds the volume as a lock does, so that its close shows the volume again.
        context->ExclusiveHandles.AddFileObject(stack->FileObject);
        g_Driver->Parts().VolumeTable->SetFlags(context->OwnDevice, VF_LOCKED);
        __atomic_store_n(&context->Locked, UCHAR(1), __ATOMIC_RELEASE);
      } else {
        etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:FileSystemControl: FSCTL_DISMOUNT_VOLUME FAILED\n");
        ReloadVolumeCache(context);
      }
      break;
    default: break;
  }
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
