// A device-control request as the I/O manager sends one for a caller: first through the fast-I/O
// DeviceControl entry of the driver at the top of the device's stack, and when that does not handle it, as a
// request packet. The caller's identity is the calling thread's requestor (requestor.h).
#pragma once

#include "platform/nt/irp.h"

namespace zvnt {

inline constexpr ULONG DEVICE_CONTROL_TIMEOUT_MS = 60'000;

// `file`: an open of the device (IoGetDeviceObjectPointer). Buffered codes: the input is copied in, and
// iosb->Information bytes of the reply come back into `output`. Returns iosb->Status; STATUS_IO_TIMEOUT when the
// packet did not complete within `timeoutMs`: the packet then works on copies of the buffers and its own
// reference to `file`, and neither `output` nor `iosb` is written later. PASSIVE_LEVEL only.
NTSTATUS DeviceIoControlFile(PFILE_OBJECT file, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                             ULONG outputLength, PIO_STATUS_BLOCK iosb,
                             ULONG timeoutMs = DEVICE_CONTROL_TIMEOUT_MS);

}  // namespace zvnt
