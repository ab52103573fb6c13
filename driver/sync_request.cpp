/*
 * Sends the driver's own requests to a device and turns each into a blocking call. The queries and
 * the read fill a packet's next stack location by hand and pass it to SendRequestSynchronous,
 * whose completion routine keeps the I/O manager from finishing the packet, so that its status can
 * still be read and it can be reused or freed afterwards. DeviceControlRequest goes another way:
 * the I/O manager builds that packet, reports through a status block and frees it. The lookups by
 * name yield a referenced file object and the device to send to.
 */
#include "driver/sync_request.h"

#include "platform/nt/create_file.h"
#include "platform/nt/irql.h"
#include "platform/nt/raise_status.h"
#include "platform/nt/thread_state.h"

namespace {

// Once the event is set, the sender may return and free the packet, so nothing here may touch
// either after KeSetEvent.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the sender keeps the packet
}

}  // namespace

NTSTATUS SendRequestSynchronous(PDEVICE_OBJECT device, PIRP irp) {
  PAGED_CODE();
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->Flags |= IRP_SYNCHRONOUS_API;
  irp->RequestorMode = KernelMode;
  // The routine is written into the same stack location the caller filled, so that must be done
  // before. The three TRUEs run it on success, error and cancel alike; an outcome that skipped it
  // would let the I/O manager finish the packet and leave the event unset.
  IoSetCompletionRoutine(irp, &SignalCompletion, &done, TRUE, TRUE, TRUE);
  // A file system must not take this request for part of the thread's own top-level request.
  PIRP topLevel = IoGetTopLevelIrp();
  IoSetTopLevelIrp(nullptr);
  // The event is on this stack, so the wait has no timeout and is not alertable: leaving early
  // would let the routine signal a dead event. Without STATUS_PENDING the routine has already run.
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  IoSetTopLevelIrp(topLevel);
  return irp->IoStatus.Status;
}

NTSTATUS QueryFileInformation(PDEVICE_OBJECT device, PFILE_OBJECT file, FILE_INFORMATION_CLASS infoClass,
                              PVOID buffer, ULONG length, PIRP* packet, PULONG_PTR returned) {
  PAGED_CODE();
  PIRP irp = packet != nullptr ? *packet : nullptr;
  // A kept packet with 5 stack locations serves a device that needs 4 or 5; one that needs 7 gets
  // a new packet.
  if (irp != nullptr && irp->StackCount >= device->StackSize) {
    IoReuseIrp(irp, STATUS_SUCCESS);
  } else {
    if (irp != nullptr) IoFreeIrp(irp);
    irp = IoAllocateIrp(device->StackSize, FALSE);
    // Stored even when null: the old packet is already freed, and the caller must not keep a
    // pointer to it.
    if (packet != nullptr) *packet = irp;
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_QUERY_INFORMATION;
  next->FileObject = file;
  next->Parameters.QueryFile.Length = length;
  next->Parameters.QueryFile.FileInformationClass = infoClass;
  NTSTATUS status = SendRequestSynchronous(device, irp);
  if (returned != nullptr) *returned = irp->IoStatus.Information;
  if (packet == nullptr) IoFreeIrp(irp);
  return status;
}

NTSTATUS GetDeviceObjectByName(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file, PDEVICE_OBJECT* device) {
  PAGED_CODE();
  return IoGetDeviceObjectPointer(name, access, file, device);
}

NTSTATUS OpenVolumeSharingAll(PUNICODE_STRING name, ACCESS_MASK access, ULONG createOptions, PFILE_OBJECT* file,
                              PDEVICE_OBJECT* device) {
  PAGED_CODE();
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = IoCreateFileSpecifyDeviceObjectHint(
      &handle, access, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_OPEN, createOptions, nullptr, 0, CreateFileTypeNone, nullptr, IO_IGNORE_SHARE_ACCESS_CHECK, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PVOID object = nullptr;
  status = ObReferenceObjectByHandle(handle, access, *IoFileObjectType, KernelMode, &object, nullptr);
  // The reference keeps the open; the handle is not needed.
  ZwClose(handle);
  // Tested only after the close, so the handle is gone on both paths; on failure *file and *device
  // stay unwritten.
  if (!NT_SUCCESS(status)) return status;
  *file = static_cast<PFILE_OBJECT>(object);
  *device = IoGetRelatedDeviceObject(*file);
  return STATUS_SUCCESS;
}

NTSTATUS DeviceControlRequest(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                              ULONG outputLength, BOOLEAN internal, PULONG_PTR returned) {
  PAGED_CODE();
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // The I/O manager frees this packet when it completes, so there is no IoFreeIrp here and the
  // packet must not be read after the call.
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, internal, &done,
                                           &iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  // Warnings fail NT_SUCCESS too: with STATUS_BUFFER_OVERFLOW the count is reported as 0 although
  // the output may hold data.
  if (returned != nullptr) *returned = NT_SUCCESS(status) ? iosb.Information : 0;
  return status;
}

NTSTATUS QueryVolumeInformation(PDEVICE_OBJECT device, PFILE_OBJECT file, FS_INFORMATION_CLASS infoClass,
                                PVOID buffer, ULONG length) {
  PAGED_CODE();
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_QUERY_VOLUME_INFORMATION;
  next->FileObject = file;
  next->Parameters.QueryVolume.Length = length;
  next->Parameters.QueryVolume.FsInformationClass = infoClass;
  const NTSTATUS status = SendRequestSynchronous(device, irp);
  IoFreeIrp(irp);
  return status;
}

NTSTATUS ReadSynchronous(PDEVICE_OBJECT device, PFILE_OBJECT file, PVOID buffer, ULONG length, LONGLONG offset,
                         PULONG_PTR transferred) {
  PAGED_CODE();
  *transferred = 0;
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->UserBuffer = buffer;
  if (device->Flags & DO_BUFFERED_IO) irp->AssociatedIrp.SystemBuffer = buffer;
  if (device->Flags & DO_DIRECT_IO) {
    // Passing the packet hangs the MDL on irp->MdlAddress, where the cleanup after the read finds
    // it.
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
    if (mdl == nullptr) {
      IoFreeIrp(irp);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // IoWriteAccess, because a read from the device writes into this memory. When locking raises,
    // the pages are not locked, so the MDL is freed without MmUnlockPages.
    try {
      MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
    } catch (const zvnt::RaisedStatus& raised) {
      IoFreeMdl(mdl);
      IoFreeIrp(irp);
      return raised.status;
    }
  }
  irp->Flags = IRP_READ_OPERATION | IRP_NOCACHE;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_READ;
  next->FileObject = file;
  next->Parameters.Read.Length = length;
  next->Parameters.Read.ByteOffset.QuadPart = offset;
  const NTSTATUS status = SendRequestSynchronous(device, irp);
  *transferred = irp->IoStatus.Information;
  if (PMDL mdl = irp->MdlAddress; mdl != nullptr) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
  IoFreeIrp(irp);
  return status;
}
