/*
 * Sends a device-control request to the top of a file's device stack and waits for a bounded time.
 * The driver's fast-I/O entry gets the caller's own buffers first; if it declines, a
 * ControlRequest holding private copies travels with a packet through CallAndWait. Results are
 * copied back only if the request object is still owned here after the wait.
 */
#include "platform/nt/device_io_control.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/nt/bounded_request.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/object_manager.h"

namespace zvnt {
namespace {

// The packet's own copies of the caller's buffers and its reference to the open.
struct ControlRequest : BoundedRequest {
  ControlRequest(PFILE_OBJECT file, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength)
      : File(file),
        Input(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + (input ? inputLength : 0)),
        Output(static_cast<const BYTE*>(output), static_cast<const BYTE*>(output) + (output ? outputLength : 0)) {
    ObReferenceObject(File);
  }
  ~ControlRequest() override { ObDereferenceObject(File); }

  PVOID InputData() { return Input.empty() ? nullptr : Input.data(); }
  PVOID OutputData() { return Output.empty() ? nullptr : Output.data(); }

  PFILE_OBJECT File;
  std::vector<BYTE> Input;
  std::vector<BYTE> Output;  // starts as the caller's: an input of METHOD_IN_DIRECT codes
};

}  // namespace

NTSTATUS DeviceIoControlFile(PFILE_OBJECT file, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                             ULONG outputLength, PIO_STATUS_BLOCK iosb, ULONG timeoutMs) {
  PDEVICE_OBJECT device = IoGetAttachedDevice(file->DeviceObject);
  const FAST_IO_DISPATCH* fastIo = device->DriverObject->FastIoDispatch;
  // A driver may supply a shorter table, so the entry is read only when the stated size covers it.
  // A FALSE result means the entry did not handle the request, and the packet path follows.
  if (fastIo != nullptr &&
      fastIo->SizeOfFastIoDispatch >= offsetof(FAST_IO_DISPATCH, FastIoDeviceControl) + sizeof(PVOID) &&
      fastIo->FastIoDeviceControl != nullptr &&
      fastIo->FastIoDeviceControl(file, TRUE, input, inputLength, output, outputLength, code, iosb, device)) {
    return iosb->Status;
  }
  auto request = std::make_unique<ControlRequest>(file, input, inputLength, output, outputLength);
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, request->InputData(), inputLength, request->OutputData(),
                                           outputLength, FALSE, &request->Done, &request->Result);
  if (irp == nullptr) {
    iosb->Status = STATUS_INSUFFICIENT_RESOURCES;
    iosb->Information = 0;
    return iosb->Status;
  }
  // The packet is tied to the open here, so that the driver can find the file object in its stack
  // location.
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  iosb->Status = CallAndWait(device, irp, request, timeoutMs);
  iosb->Information = 0;
  // An empty pointer means the wait ended without completion and the request now belongs to the
  // outstanding packet, so there is no result to read and Information stays 0.
  if (request == nullptr) return iosb->Status;
  iosb->Information = request->Result.Information;
  // NT_ERROR is used rather than a success test because a warning status can still carry data.
  if (!NT_ERROR(iosb->Status) && output != nullptr) {
    // The reported count can exceed the buffer: with Information 100 and an output length of 64,
    // 64 bytes are copied and the caller still sees 100.
    const size_t back = std::min<ULONG_PTR>(request->Result.Information, outputLength);
    std::memcpy(output, request->Output.data(), back);
  }
  return iosb->Status;
}

}  // namespace zvnt
