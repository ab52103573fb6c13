/*
 * Sends request packets down a device stack and completes them back up. IoCallDriver steps to the
 * next lower stack location and calls the driver's dispatch routine. IoCompleteRequest walks up
 * again through the completion routines and ends in FinishPacket, unless a routine keeps the
 * packet by returning STATUS_MORE_PROCESSING_REQUIRED. SendOwnPacket depends on that exit to read
 * the status and free the packet itself. One cancel lock serves all packets.
 */
#include "platform/nt/io_manager.h"

#include <cstring>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"
#include "platform/nt/spin_lock.h"

namespace {

KSPIN_LOCK g_cancelLock = 0;
// Set in a packet's allocation flags once its completion has passed the top of its stack, so that a second
// completion shows.
constexpr UCHAR kCompletedToTop = 0x80;

// The I/O manager's part of completion: hand the result back to the thread that asked, and free the packet.
void FinishPacket(PIRP irp) {
  if (irp->Flags & IRP_BUFFERED_IO) {
    // Information is the length of the copy, so a driver must keep it within both buffers.
    if ((irp->Flags & IRP_INPUT_OPERATION) && irp->IoStatus.Status >= 0 && irp->UserBuffer != nullptr &&
        irp->IoStatus.Information > 0) {
      std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    }
    if (irp->Flags & IRP_DEALLOCATE_BUFFER) ExFreePool(irp->AssociatedIrp.SystemBuffer);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  zvnt::detail::FreePacketMdls(irp);
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  // Read before the packet is freed and set only after the status block is written, because the
  // waiter may look at the result, or drop its memory, as soon as the event fires.
  PKEVENT event = irp->UserEvent;
  IoFreeIrp(irp);
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

void zvnt::detail::FreePacketMdls(PIRP irp) {
  while (irp->MdlAddress != nullptr) {
    PMDL mdl = irp->MdlAddress;
    // Unlinks the MDL before it is freed, as the link to the next one lies inside it.
    irp->MdlAddress = mdl->Next;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
  }
}

namespace {

NTSTATUS SignalOwnPacket(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops the walk in IoCompleteRequest. Once the event is set the waiter may free the packet, so
  // nothing may touch it from here on.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  // A fresh packet stands at StackCount + 1. With a StackCount of 1 the first call goes from 2 to
  // 1, and a second without completion would reach 0 and stop the system.
  if (--irp->CurrentLocation <= 0) KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
  PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
  // A packet kept by its topmost completion routine may be sent again, and must then be able to
  // complete again.
  irp->AllocationFlags &= static_cast<UCHAR>(~kCompletedToTop);
  stack->DeviceObject = device;
  return device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  // Standing at StackCount + 1 is not an error by itself, since a packet never sent down may be
  // completed there. The flag tells that case from a second completion.
  if (irp->CurrentLocation > irp->StackCount + 1 || irp->Type != 6 ||
      (irp->CurrentLocation == irp->StackCount + 1 && (irp->AllocationFlags & kCompletedToTop))) {
    KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    KeBugCheckEx(0x44 /* completing with STATUS_PENDING */, reinterpret_cast<ULONG_PTR>(irp), 1, 0, 0);
  }
  // A driver must take its cancel routine off before completing, or IoCancelIrp could call it for
  // a finished packet.
  if (irp->CancelRoutine != nullptr) {
    KeBugCheckEx(0x48 /* CANCEL_STATE_IN_COMPLETED_IRP */, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
  }
  // Walk up the stack: each level's completion routine was set in the location below its own.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION finished = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (finished->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = finished->CompletionRoutine;
    PVOID context = finished->Context;
    UCHAR control = finished->Control;
    // The values are copied out and the location wiped before the call, because the routine may
    // free the packet or send it again.
    finished->CompletionRoutine = nullptr;
    finished->Context = nullptr;
    finished->Control = 0;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    bool invoke = routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                         (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                         (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    bool atTop = irp->CurrentLocation > irp->StackCount;
    // Must precede the routine, after which the packet may no longer exist.
    if (atTop) irp->AllocationFlags |= kCompletedToTop;
    if (invoke) {
      // A routine set by the packet's sender has no stack location of its own, so it gets no
      // device.
      PDEVICE_OBJECT device = atTop ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && !atTop) {
      // Pending moves up by itself only where no routine ran; a routine that lets completion go on
      // has to mark the packet itself.
      IoMarkIrpPending(irp);
    }
  }
  FinishPacket(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // Swapping in null decides who owns the cancellation. If the driver removed its routine first,
  // the result is FALSE, but Cancel stays set for it to notice.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine needs this value to restore the IRQL when it releases the lock.
  irp->CancelIrql = irql;
  // The cancel routine releases the cancel lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
  PDEVICE_OBJECT named = zvnt::ReferenceDeviceByName(zvnt::View(*name));
  if (named == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  PFILE_OBJECT fo = zvnt::CreateFileObject(named);
  ObDereferenceObject(named);
  if (fo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(fo);
  // Sized for the top of the stack, where the packet enters, not for the named device, which may
  // lie lower.
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(fo);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CREATE;
  next->FileObject = fo;
  next->Parameters.Create.Options = 0;
  fo->ReadAccess = (access & (FILE_READ_DATA | GENERIC_READ)) != 0;
  fo->WriteAccess = (access & (FILE_WRITE_DATA | GENERIC_WRITE)) != 0;
  irp->Tail.Overlay.OriginalFileObject = fo;
  irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
  NTSTATUS status = zvnt::detail::SendOwnPacket(top, irp);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(fo);
    return status;
  }
  fo->Flags |= FO_HANDLE_CREATED;
  // The handle that the open made is closed at once; the reference stays with the caller.
  irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp != nullptr) {
    next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CLEANUP;
    next->FileObject = fo;
    irp->Tail.Overlay.OriginalFileObject = fo;
    irp->Flags = IRP_SYNCHRONOUS_API;
    zvnt::detail::SendOwnPacket(top, irp);
  }
  *file = fo;
  *device = top;
  return STATUS_SUCCESS;
}

namespace zvnt::detail {

NTSTATUS SendOwnPacket(PDEVICE_OBJECT device, PIRP irp, PIO_STATUS_BLOCK result) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->RequestorMode = KernelMode;
  // All three conditions are on, so the routine runs whatever the outcome. Otherwise FinishPacket
  // would free the packet before its status is read below.
  IoSetCompletionRoutine(irp, &SignalOwnPacket, &done, TRUE, TRUE, TRUE);
  // `done` lives on this stack frame, hence a wait with no timeout that is not alertable. A packet
  // completed within the call needs no wait.
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Taken from the packet, as the call itself may have returned only STATUS_PENDING.
  NTSTATUS status = irp->IoStatus.Status;
  if (result != nullptr) *result = irp->IoStatus;
  IoFreeIrp(irp);
  return status;
}

}  // namespace zvnt::detail
