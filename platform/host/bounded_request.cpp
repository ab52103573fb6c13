/*
 * Sends the packet, then waits on the request's event; any wait result but success is reported as
 * a timeout.
 */
#include "platform/host/bounded_request.h"

#include "platform/nt/dispatcher.h"

namespace zv {

NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp, std::unique_ptr<PendingRequest>& request, ULONG timeoutMs) {
  IoCallDriver(device, irp);
  LARGE_INTEGER timeout;
  // Negative means relative, in 100 ns units: 500 ms gives -5,000,000.
  timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10'000;
  if (KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
    request.release();  // still the packet's until it completes
    return STATUS_IO_TIMEOUT;
  }
  return request->Result.Status;
}

}  // namespace zv
