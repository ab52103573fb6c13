// The I/O manager: sending a packet down a device stack, completing it back up through the completion
// routines, cancelling it, and opening a device by name.
#pragma once

#include "platform/nt/irp.h"

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// Opens the named device: *file is a referenced file object of the open (released with ObDereferenceObject),
// *device the top of the device's stack. PASSIVE_LEVEL only.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device);

namespace zvnt::detail {
// Sends a packet of the I/O manager's own to `device` and waits for it; frees the packet and returns its
// status (and, with `result`, its whole I/O status).
NTSTATUS SendOwnPacket(PDEVICE_OBJECT device, PIRP irp, PIO_STATUS_BLOCK result = nullptr);
// Unlocks and frees the MDLs a finished packet still carries, as the I/O manager does when it completes one.
void FreePacketMdls(PIRP irp);
}  // namespace zvnt::detail
