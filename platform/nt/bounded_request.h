// A packet of the I/O manager's own that its sender waits for only so long. What the packet writes into when it
// finishes (its event, its status block, the sender's buffers) and what it needs until then (a referenced file
// or device) live in a BoundedRequest on the heap. When the wait ends first, the packet keeps the request and
// deletes it once it completes, so a late completion never writes into memory the sender has let go of.
#pragma once

#include <memory>
#include <mutex>

#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/sync_event.h"
#include "platform/nt/work_item.h"

namespace zvnt {

class BoundedRequest {
 public:
  BoundedRequest();
  // Releases what a derived request holds for its packet; runs at PASSIVE_LEVEL.
  virtual ~BoundedRequest() = default;
  BoundedRequest(const BoundedRequest&) = delete;
  BoundedRequest& operator=(const BoundedRequest&) = delete;

  KEVENT Done;             // the packet's UserEvent
  IO_STATUS_BLOCK Result;  // the packet's UserIosb

 private:
  friend NTSTATUS CallAndWaitBounded(PDEVICE_OBJECT, PIRP, BoundedRequest*, ULONG, bool*);
  static NTSTATUS Arrived(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static void DeleteLater(PVOID self);

  std::mutex m_lock;
  bool m_arrived = false;
  bool m_abandoned = false;
  WORK_QUEUE_ITEM m_deleteItem;
};

// A request whose packet holds a reference to the device it goes to (taken over from the sender) until it is done.
struct DeviceRequest : BoundedRequest {
  explicit DeviceRequest(PDEVICE_OBJECT device) : Device(device) {}
  ~DeviceRequest() override { ObDereferenceObject(Device); }
  PDEVICE_OBJECT Device;
};

// Sends `irp`, built with request->Done and request->Result as its event and status block, to `device` and waits
// at most `timeoutMs`. *abandoned tells whether the wait ended first: the packet owns the request from then on.
NTSTATUS CallAndWaitBounded(PDEVICE_OBJECT device, PIRP irp, BoundedRequest* request, ULONG timeoutMs,
                            bool* abandoned);

// The request's status, or STATUS_IO_TIMEOUT with `request` let go of (the packet deletes it when it completes).
// PASSIVE_LEVEL only.
template <class Request>
NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp, std::unique_ptr<Request>& request, ULONG timeoutMs) {
  bool abandoned = false;
  const NTSTATUS status = CallAndWaitBounded(device, irp, request.get(), timeoutMs, &abandoned);
  if (abandoned) request.release();
  return status;
}

}  // namespace zvnt
