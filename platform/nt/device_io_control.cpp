#include "platform/nt/device_io_control.h"

#include <cstddef>

#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/io_manager.h"

namespace zvnt {

NTSTATUS DeviceIoControlFile(PFILE_OBJECT file, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                             ULONG outputLength, PIO_STATUS_BLOCK iosb) {
  PDEVICE_OBJECT device = IoGetAttachedDevice(file->DeviceObject);
  const FAST_IO_DISPATCH* fastIo = device->DriverObject->FastIoDispatch;
  if (fastIo != nullptr &&
      fastIo->SizeOfFastIoDispatch >= offsetof(FAST_IO_DISPATCH, FastIoDeviceControl) + sizeof(PVOID) &&
      fastIo->FastIoDeviceControl != nullptr &&
      fastIo->FastIoDeviceControl(file, TRUE, input, inputLength, output, outputLength, code, iosb, device)) {
    return iosb->Status;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, FALSE, &done,
                                           iosb);
  if (irp == nullptr) {
    iosb->Status = STATUS_INSUFFICIENT_RESOURCES;
    iosb->Information = 0;
    return iosb->Status;
  }
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  if (IoCallDriver(device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return iosb->Status;
}

}  // namespace zvnt
