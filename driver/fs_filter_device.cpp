/*
 * Forwards file system control requests and follows each mount until it completes.
 * FileSystemControl references the real device and sends the mount down with a completion routine;
 * PostFileSystemControl checks the result and hands a supported volume to OnMountWi, which
 * attaches the volume filter under the device lock. The real device's reference travels along this
 * path, and whichever step ends it must release it exactly once.
 */
#include "driver/fs_filter_device.h"

#include "driver/driver_work_item.h"
#include "driver/edriver.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/spin_lock.h"

// The handler and completion handler go in before AttachTo, which fills only what is still unset.
// A failed attach deletes the device again.
bool CEFSFilterDevice::Initialize(PDEVICE_OBJECT fsControlDevice) {
  PDEVICE_OBJECT device = CEDevice::CreateDevice<FilterContext>(nullptr, nullptr, 0);
  if (device == nullptr) return false;
  auto* context = static_cast<FilterContext*>(device->DeviceExtension);
  context->Handlers[IRP_MJ_FILE_SYSTEM_CONTROL] = &FileSystemControl;
  context->OnCompletion = &PostFileSystemControl;
  if (!CEFilterDevice::AttachTo(context, fsControlDevice)) {
    CEDevice::DeleteDevice(device);
    return false;
  }
  context->Kind = DEVICE_KIND_FS_FILTER;
  // Cleared last: while this flag is set, the I/O manager lets no other device attach above this
  // one.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:Initialize: Created FS filter device\n");
  return true;
}

NTSTATUS CEFSFilterDevice::FileSystemControl(DeviceContext* context, PIRP request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  // Takes bits 2 to 13 of the control code: 0x00090018 >> 2 is 0x24006, and the mask leaves 6. The
  // number is used only in traces.
  const ULONG function = (stack->Parameters.FileSystemControl.FsControlCode >> 2) & 0xFFF;
  switch (stack->MinorFunction) {
    case IRP_MN_USER_FS_REQUEST:
      etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:FileSystemControl: IRP_MN_USER_FS_REQUEST (%lu)\n", function);
      break;
    case IRP_MN_MOUNT_VOLUME: {
      PVPB vpb = stack->Parameters.MountVolume.Vpb;
      if (vpb == nullptr || vpb->RealDevice == nullptr) {
        etrace.Write(TRACE_WARNING, "CEFSFilterDevice:FileSystemControl: Bad VPB on mount\n");
        break;
      }
      etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:FileSystemControl: Mounting volume ... \n");
      // The real device is kept rather than the VPB, because a file system may replace the VPB
      // while it mounts. The reference holds the device until the mount has been dealt with.
      ObReferenceObject(vpb->RealDevice);
      // Marked pending whatever the lower driver returns, since a work item may finish the request
      // later; the mark and the STATUS_PENDING below belong together.
      IoMarkIrpPending(request);
      CEFilterDevice::ForwardWithCompletion(context, request, true, vpb->RealDevice);
      return STATUS_PENDING;
    }
    case IRP_MN_KERNEL_CALL:
      etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:FileSystemControl: IRP_MN_KERNEL_CALL (%lu)\n", function);
      break;
    default:
      etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:FileSystemControl: (%lu)\n",
                   static_cast<ULONG>(stack->MinorFunction));
      break;
  }
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEFSFilterDevice::PostFileSystemControl(DeviceContext* context, PIRP request, PVOID completionContext) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_MOUNT_VOLUME) {
    auto* realDevice = static_cast<PDEVICE_OBJECT>(completionContext);
    if (!NT_SUCCESS(request->IoStatus.Status)) {
      etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:PostFileSystemControl: Mount failed for volume\n");
    } else {
      etrace.Write(TRACE_INFORMATION,
                   "CEFSFilterDevice:PostFileSystemControl: Mounted volume. Creating filter device ...\n");
      KIRQL irql;
      // The lock keeps the VPB's fields from changing between the tests. A null DeviceObject means
      // no file system volume is mounted there.
      IoAcquireVpbSpinLock(&irql);
      PVPB vpb = realDevice->Vpb;
      const bool supported = vpb != nullptr && vpb->RealDevice != nullptr && vpb->DeviceObject != nullptr &&
                             (realDevice->Characteristics & UNSUPPORTED_VOLUME_CHARACTERISTICS) == 0;
      IoReleaseVpbSpinLock(irql);
      NTSTATUS status;
      if (!supported) {
        etrace.Write(TRACE_INFORMATION, "CEFSFilterDevice:PostFileSystemControl: Volume type is not supported. "
                                        "Filter device is not created\n");
      } else if (CWorkItem::Completion(context->WorkItemDevice, &status, &OnMountWi, request, realDevice)) {
        // From here OnMountWi owns the reference and the rest of the completion, so this path must
        // not reach the release below.
        return status;
      }
      // Without a work item the mount completes unwatched.
    }
    ObDereferenceObject(realDevice);
  }
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

// Run from a work item, it attaches the filter before the mount request completes, so whoever
// waits for the mount finds the filter in place. Not being able to tell whether the volume is a
// shadow copy counts as unsupported.
NTSTATUS CEFSFilterDevice::OnMountWi(ULONG fromWorkItem, PDEVICE_OBJECT, PIRP request, PVOID realDevicePointer) {
  auto* realDevice = static_cast<PDEVICE_OBJECT>(realDevicePointer);
  bool shadowCopy = false;
  const NTSTATUS status = IsShadowCopyVolume(realDevice, &shadowCopy);
  if (!NT_SUCCESS(status) || shadowCopy) {
    etrace.Write(TRACE_WARNING, "CEFSFilterDevice::OnMountWi: Volume type is not supported (status=0x%08lX Shadow = "
                                "%lu). Filter device is not created\n",
                 static_cast<ULONG>(status), static_cast<ULONG>(shadowCopy));
  } else if (!g_Driver->LockDevices()) {
    etrace.Write(TRACE_ERROR, "CEFSFilterDevice::OnMountWi: Error getting lock devices on mount\n");
  } else {
    PVPB vpb = realDevice->Vpb;
    // A filter left from before is removed first, so that the volume does not end up with two. The
    // lock covers both removal and creation.
    PDEVICE_OBJECT stale = CEDevice::OwnDeviceAbove(vpb->DeviceObject, true);
    if (stale != nullptr) {
      etrace.Write(TRACE_WARNING, "CEFSFilterDevice::OnMountWi: Our filter device is present on mount, do remove it\n");
      CEVolFilterDevice::Terminate(static_cast<VolumeFilterContext*>(stale->DeviceExtension));
      ObDereferenceObject(stale);
    }
    CEVolFilterDevice::Initialize(vpb);
    g_Driver->UnlockDevices();
  }
  ObDereferenceObject(realDevice);
  // A request held for the work item has to be completed again here; inside the completion
  // routine, completion goes on by itself and only the pending mark is needed.
  if (fromWorkItem) {
    IoCompleteRequest(request, IO_NO_INCREMENT);
  } else if (request->PendingReturned) {
    IoMarkIrpPending(request);
  }
  return STATUS_SUCCESS;
}
