#include "platform/nt/bounded_request.h"

#include "platform/nt/clock.h"
#include "platform/nt/dispatcher.h"
#include "platform/nt/irql.h"

namespace zvnt {

BoundedRequest::BoundedRequest() : Result{}, m_deleteItem{} {
  KeInitializeEvent(&Done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&m_deleteItem, &DeleteLater, this);
}

void BoundedRequest::DeleteLater(PVOID self) { delete static_cast<BoundedRequest*>(self); }

NTSTATUS BoundedRequest::Arrived(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* request = static_cast<BoundedRequest*>(context);
  {
    std::lock_guard<std::mutex> g(request->m_lock);
    request->m_arrived = true;
    if (!request->m_abandoned) return STATUS_SUCCESS;  // the I/O manager fills the request and signals it
  }
  // Nobody waits any more: the I/O manager must write nothing into the request, which goes now.
  irp->UserIosb = nullptr;
  irp->UserEvent = nullptr;
  irp->UserBuffer = nullptr;
  detail::FreePacketMdls(irp);
  // Its destructor may close a file, which sends a packet and waits: not at dispatch level.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    delete request;
  } else {
    ExQueueWorkItem(&request->m_deleteItem, DelayedWorkQueue);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CallAndWaitBounded(PDEVICE_OBJECT device, PIRP irp, BoundedRequest* request, ULONG timeoutMs,
                            bool* abandoned) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "CallAndWaitBounded");
  *abandoned = false;
  IoSetCompletionRoutine(irp, &BoundedRequest::Arrived, request, TRUE, TRUE, TRUE);
  IoCallDriver(device, irp);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * kUnitsPerMs;
  if (KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) {
    return request->Result.Status;
  }
  bool arrived = false;
  {
    std::lock_guard<std::mutex> g(request->m_lock);
    arrived = request->m_arrived;
    if (!arrived) request->m_abandoned = true;
  }
  // Completed just as the wait ended: the I/O manager is finishing the packet and signals at once.
  if (arrived && KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) {
    return request->Result.Status;
  }
  *abandoned = true;  // when arrived, the request stays alive for good: the I/O manager still writes into it
  return STATUS_IO_TIMEOUT;
}

}  // namespace zvnt
