// The volume filter's handlers of reads, writes, set-information, file-system control, locks, cleanup, close
// and PnP. Reads and writes go down with accounting, so that the load estimator sees the unbuffered I/O of the
// volume; everything else is handed on unchanged.
#include "driver/vol_filter_device.h"

// Once handed on, the request may already be completed and freed, so the result goes straight back
// and the request is not looked at again. Work added here belongs before the call.
NTSTATUS CEVolFilterDevice::Close(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

// The cast is unchecked: the context passed in must really be part of a FilterContext. The null
// last argument means that this read brings no accounting record of its own, whereas
// CVolFilterLink::ForwardWithContext calls the same routine with the record of its CContextItem.
NTSTATUS CEVolFilterDevice::Read(DeviceContext* context, PIRP request) {
  return CEFilterDevice::ForwardWithAccounting(static_cast<FilterContext*>(context), request, nullptr);
}

// Makes exactly the call a read makes, so whatever tells the two directions apart has to come from
// the request itself.
NTSTATUS CEVolFilterDevice::Write(DeviceContext* context, PIRP request) {
  return CEFilterDevice::ForwardWithAccounting(static_cast<FilterContext*>(context), request, nullptr);
}

NTSTATUS CEVolFilterDevice::SetInformation(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEVolFilterDevice::FileSystemControl(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEVolFilterDevice::LockControl(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEVolFilterDevice::Cleanup(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEVolFilterDevice::Pnp(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

// In NT the status a completion routine returns decides whether completion goes on, so
// DefaultCompletion's result is returned untouched.
NTSTATUS CEVolFilterDevice::PostClose(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::PostRead(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

// The outcome is not examined here: a failed or short write takes the same way as a full one.
NTSTATUS CEVolFilterDevice::PostWrite(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::PostSetInformation(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::PostFileSystemControl(VolumeFilterContext* context, PIRP request,
                                                  PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

// A refused lock and a granted one are treated alike, as no lock state is kept here.
NTSTATUS CEVolFilterDevice::PostLockControl(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}

NTSTATUS CEVolFilterDevice::PostCleanup(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
