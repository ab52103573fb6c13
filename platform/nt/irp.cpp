/*
 * Allocates, resets, frees and fills I/O packets, each a single pool block holding an IRP followed
 * by its stack locations. Both builders start from IoAllocateIrp, write the next stack location
 * because no device owns the packet yet, attach the buffers as the control code or device flags
 * ask, and finally record the status block, event and thread. A failure on the way releases what
 * was attached and returns nullptr, so the caller gets either a complete packet or nothing to
 * free.
 */
#include "platform/nt/irp.h"

#include <cstring>

#include "platform/nt/bugcheck.h"
#include "platform/base/io_control_code.h"
#include "platform/nt/pool.h"
#include "platform/nt/raise_status.h"

namespace {

constexpr CSHORT IO_TYPE_IRP = 6;
constexpr ULONG kIrpTag = zvnt::PoolTag("Irp ");
constexpr ULONG kSystemBufferTag = zvnt::PoolTag("IoSb");

}  // namespace

void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
  // Clears the stack locations along with the header, so packetSize must cover both, as
  // IoSizeOfIrp computes it.
  std::memset(irp, 0, packetSize);
  irp->Type = IO_TYPE_IRP;
  irp->Size = packetSize;
  irp->StackCount = stackSize;
  // Locations are used from the high end down. With stackSize 2 the count starts at 3 and the
  // pointer one past the second element; the first IoSetNextIrpStackLocation then gives 2 and that
  // element. Until then there is no current location to read.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->RequestorProcessId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  // At least one location must exist, because the builders write to the next one without checking.
  if (stackSize < 1) stackSize = 1;
  USHORT size = IoSizeOfIrp(stackSize);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
  if (irp == nullptr) return nullptr;
  IoInitializeIrp(irp, size, stackSize);
  return irp;
}

ULONG IoGetRequestorProcessId(PIRP irp) { return irp->RequestorProcessId; }

void IoReuseIrp(PIRP irp, NTSTATUS status) {
  // Saved first because IoInitializeIrp wipes the packet. Pointers to an MDL or system buffer are
  // wiped too, so those must be released before reuse.
  UCHAR allocationFlags = irp->AllocationFlags & 0x7F;  // a reused packet has not been completed
  IoInitializeIrp(irp, irp->Size, irp->StackCount);
  irp->AllocationFlags = allocationFlags;
  irp->IoStatus.Status = status;
}

void IoFreeIrp(PIRP irp) {
  if (irp->Type != IO_TYPE_IRP) KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(irp), 2, 0, 0);
  // Clearing the type lets the check above catch a second free while the memory is still
  // untouched. Only the packet block is released here, not its buffers.
  irp->Type = 0;
  ExFreePoolWithTag(irp, kIrpTag);
}

PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK iosb) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;

  switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED: {
      // One buffer serves both directions, so it takes the larger length: 16 bytes in and 64 out
      // need 64.
      ULONG size = inputLength > outputLength ? inputLength : outputLength;
      if (size > 0) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
          IoFreeIrp(irp);
          return nullptr;
        }
        if (input != nullptr && inputLength > 0) std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        // IRP_DEALLOCATE_BUFFER marks the system buffer as owned by the packet.
        // IRP_INPUT_OPERATION is added only when there is output to copy back.
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outputLength > 0 ? IRP_INPUT_OPERATION : 0);
      }
      irp->UserBuffer = output;
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT: {
      // Direct methods still pass the input as a copy; only the output buffer is described by an
      // MDL.
      if (input != nullptr && inputLength > 0) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, inputLength, kSystemBufferTag);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
          IoFreeIrp(irp);
          return nullptr;
        }
        std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (output != nullptr && outputLength > 0) {
        PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, irp);
        bool locked = false;
        if (mdl != nullptr) {
          try {
            // The access is seen from the device: it reads the buffer for METHOD_IN_DIRECT and
            // writes it for METHOD_OUT_DIRECT. Pages that cannot be locked raise a status, which
            // leaves `locked` false.
            MmProbeAndLockPages(mdl, KernelMode,
                                METHOD_FROM_CTL_CODE(code) == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
            locked = true;
          } catch (const zvnt::RaisedStatus&) {
          }
        }
        if (!locked) {
          if (mdl != nullptr) IoFreeMdl(mdl);
          // IoFreeIrp does not free the system buffer, and without input there is none, so the
          // flag decides.
          if (irp->Flags & IRP_DEALLOCATE_BUFFER) ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
          IoFreeIrp(irp);
          return nullptr;
        }
      }
      break;
    }
    default:  // METHOD_NEITHER
      // Both pointers travel as they are, neither copied nor locked, so the memory must stay valid
      // until the request is done.
      next->Parameters.DeviceIoControl.Type3InputBuffer = input;
      irp->UserBuffer = output;
      break;
  }
  irp->UserIosb = iosb;
  irp->UserEvent = event;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(UCHAR majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = majorFunction;
  // Read and Write have the same layout in the union, so filling Read serves both functions.
  next->Parameters.Read.Length = length;
  next->Parameters.Read.ByteOffset.QuadPart = startingOffset != nullptr ? startingOffset->QuadPart : 0;
  irp->UserBuffer = buffer;
  if ((device->Flags & DO_DIRECT_IO) && length > 0) {
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
    bool locked = false;
    if (mdl != nullptr) {
      try {
        // The directions look reversed but are not: reading from the device writes into memory.
        MmProbeAndLockPages(mdl, KernelMode, majorFunction == IRP_MJ_READ ? IoWriteAccess : IoReadAccess);
        locked = true;
      } catch (const zvnt::RaisedStatus&) {
      }
    }
    if (!locked) {
      if (mdl != nullptr) IoFreeMdl(mdl);
      IoFreeIrp(irp);
      return nullptr;
    }
  }
  irp->Flags = IRP_SYNCHRONOUS_API | (majorFunction == IRP_MJ_READ ? IRP_READ_OPERATION : IRP_WRITE_OPERATION);
  irp->UserIosb = iosb;
  irp->UserEvent = event;
  irp->RequestorMode = KernelMode;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  return irp;
}
