/*
 * Puts a filter device on top of another device's stack, takes it off again, and moves requests
 * down through it. A request either skips this driver's stack location, and is then out of its
 * hands, or is copied to the next location with OnComplete set, which ends the accounting, calls
 * the device's completion handler and leaves the request count. EnterRequest on the way down and
 * LeaveRequest in OnComplete must stay paired.
 */
#include "driver/filter_device.h"

#include <new>

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "platform/nt/power_call.h"

namespace {

// The I/O manager prepares a request's buffers by the flags of the device it sends to, so the
// filter has to show the same ones as the device below.
constexpr ULONG MIRRORED_FLAGS = DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE;

bool IsUnbuffered(PIRP request) { return (request->Flags & (IRP_PAGING_IO | IRP_NOCACHE)) != 0; }

}  // namespace

// Handlers and the completion handler are filled in before the attach, because requests can arrive
// as soon as the device is in the stack. Slots the caller has already set are kept. On failure the
// device is left for the caller to delete.
bool CEFilterDevice::AttachTo(FilterContext* context, PDEVICE_OBJECT target) {
  for (PDEVICE_HANDLER& handler : context->Handlers) {
    if (handler == &CEDevice::NotImplemented) handler = &PassThrough;
  }
  if (context->OnCompletion == nullptr) context->OnCompletion = &DefaultCompletion;
  PDEVICE_OBJECT device = context->OwnDevice;
  if (!NT_SUCCESS(IoAttachDeviceToDeviceStackSafe(device, target, &context->LowerDevice))) {
    etrace.Write(TRACE_ERROR, "CEFilterDevice:AttachTo: Cannot attach device\n");
    return false;
  }
  // Attaching goes to the top of the target's stack, so the device below may be another one than
  // `target`.
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  device->DeviceType = lower->DeviceType;
  device->SectorSize = lower->SectorSize;
  device->Flags = (device->Flags & ~MIRRORED_FLAGS) | (lower->Flags & MIRRORED_FLAGS);
  if (lower->Characteristics & FILE_DEVICE_SECURE_OPEN) device->Characteristics |= FILE_DEVICE_SECURE_OPEN;
  context->Load.Initialize(lower->SectorSize);
  etrace.Write(TRACE_INFORMATION, "CEFilterDevice:AttachTo: Attached\n");
  return true;
}

void CEFilterDevice::DetachMe(PDEVICE_OBJECT device) {
  DeviceContext* context = CEDevice::ContextOf(device);
  if (context == nullptr) return;
  // The exchange lets only one caller get the pointer, so a second or concurrent call returns
  // without detaching twice.
  auto lower = static_cast<PDEVICE_OBJECT>(__atomic_exchange_n(&context->LowerDevice, nullptr, __ATOMIC_ACQ_REL));
  if (lower == nullptr) return;
  // The reference is taken before the detach, after which nothing else here would keep the lower
  // device alive.
  ObReferenceObject(lower);
  context->DetachedLower = lower;
  IoDetachDevice(lower);
  etrace.Write(TRACE_INFORMATION, "CEFilterDevice:DetachMe: Detached\n");
}

// Needs the next stack location set up by a skip or a copy, since the request's major function is
// read from there.
NTSTATUS CEFilterDevice::CallLower(PDEVICE_OBJECT lower, PIRP request) {
  if (IoGetNextIrpStackLocation(request)->MajorFunction == IRP_MJ_POWER) return PoCallDriver(lower, request);
  return IoCallDriver(lower, request);
}

NTSTATUS CEFilterDevice::PassThrough(DeviceContext* context, PIRP request) {
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  if (lower == nullptr) return CEDevice::NotImplemented(context, request);
  IoSkipCurrentIrpStackLocation(request);
  return CallLower(lower, request);
}

NTSTATUS CEFilterDevice::ForwardWithCompletion(DeviceContext* context, PIRP request, bool useCompletion,
                                               PVOID completionContext) {
  if (!useCompletion) return PassThrough(context, request);
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  IoCopyCurrentIrpStackLocationToNext(request);
  IoSetCompletionRoutine(request, &OnComplete, completionContext, TRUE, TRUE, TRUE);
  // Counted before the call, because the completion routine may run before CallLower returns.
  CEDevice::EnterRequest(context);  // left by the completion routine
  if (lower != nullptr) return CallLower(lower, request);
  // Detached while the request was on its way down: nobody below can answer it, but its completion still runs,
  // so that what the completion context holds is released as on every other path.
  IoMarkIrpPending(request);
  // Moves to the copied location, where the completion routine was stored, so that
  // IoCompleteRequest finds and runs OnComplete.
  IoSetNextIrpStackLocation(request);
  request->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
  request->IoStatus.Information = 0;
  IoCompleteRequest(request, IO_NO_INCREMENT);
  return STATUS_PENDING;
}

NTSTATUS CEFilterDevice::ForwardWithAccounting(FilterContext* context, PIRP request, IoAccounting* accounting) {
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  const bool unbuffered = IsUnbuffered(request);
  if (lower == nullptr || (accounting == nullptr && !unbuffered)) return PassThrough(context, request);
  IoCopyCurrentIrpStackLocationToNext(request);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  const bool isRead = stack->MajorFunction == IRP_MJ_READ;
  const ULONG length = isRead ? stack->Parameters.Read.Length : stack->Parameters.Write.Length;
  const RequestKind kind = isRead ? RequestKind::Read : RequestKind::Other;
  // Only an unbuffered request gets here without a context. If the list has no memory for a
  // record, the request still goes down, just uncounted and without a completion routine.
  if (accounting == nullptr) {
    void* memory = g_Lists.IoAccounting->Allocate(sizeof(IoAccounting));
    if (memory != nullptr) accounting = new (memory) IoAccounting{RequestTracker{}, nullptr, TRUE};
  }
  if (accounting != nullptr) {
    // Buffered requests with a context are not measured, but still need OnComplete to hand that
    // context to the handler.
    if (unbuffered) accounting->Tracker.Start(context->Load, kind, length);
    IoSetCompletionRoutine(request, &OnComplete, accounting, TRUE, TRUE, TRUE);
    CEDevice::EnterRequest(context);
  }
  return CallLower(lower, request);
}

NTSTATUS CEFilterDevice::OnComplete(PDEVICE_OBJECT device, PIRP request, PVOID completionContext) {
  const UCHAR major = IoGetCurrentIrpStackLocation(request)->MajorFunction;
  if ((major == IRP_MJ_READ || major == IRP_MJ_WRITE) && completionContext != nullptr) {
    auto* accounting = static_cast<IoAccounting*>(completionContext);
    if (accounting->Tracker.Level != nullptr) {
      // A failed request is finished with zero bytes, whatever its Information field holds.
      accounting->Tracker.Finish(NT_SUCCESS(request->IoStatus.Status) ? static_cast<ULONG>(request->IoStatus.Information)
                                                                      : 0);
      accounting->Tracker.Level = nullptr;  // a context forwarded again starts afresh
    }
    // Read out before the record is freed; the handler receives the request's own context, not the
    // accounting record.
    completionContext = accounting->RequestContext;
    if (accounting->FromList) g_Lists.IoAccounting->Free(accounting);
  }
  DeviceContext* context = CEDevice::ContextOf(device);
  NTSTATUS result;
  if (context != nullptr &&
      (context->Kind == DEVICE_KIND_FS_FILTER || context->Kind == DEVICE_KIND_VOLUME_FILTER) &&
      context->OnCompletion != nullptr) {
    result = context->OnCompletion(context, request, completionContext);
  } else {
    result = DefaultCompletion(context, request, completionContext);
  }
  // Comes after the handler, so the device counts as in use for as long as the handler works with
  // its context.
  if (context != nullptr) CEDevice::LeaveRequest(context);
  return result;
}

// A driver that sets a completion routine must pass the pending mark on itself. STATUS_SUCCESS
// lets completion continue up the stack.
NTSTATUS CEFilterDevice::DefaultCompletion(DeviceContext*, PIRP request, PVOID) {
  if (request->PendingReturned) IoMarkIrpPending(request);
  return STATUS_SUCCESS;
}
