// A request packet the daemon sends to a device of the model and waits for, for a bounded time. Its event,
// status block and buffer live on the heap: a request that outlives the wait keeps them until the process
// ends, so a late completion never writes into freed memory.
#pragma once

#include <memory>
#include <vector>

#include "platform/nt/io_manager.h"
#include "platform/nt/sync_event.h"

namespace zv {

struct PendingRequest {
  PendingRequest() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
  KEVENT Done;
  IO_STATUS_BLOCK Result{};
  std::vector<BYTE> Buffer;
};

// Sends `irp` (built over `request`) to `device` and waits at most `timeoutMs`. The request's status, or
// STATUS_IO_TIMEOUT when it did not complete in time (then `request` is let go of, not freed).
NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp, std::unique_ptr<PendingRequest>& request, ULONG timeoutMs);

}  // namespace zv
