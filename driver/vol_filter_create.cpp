// The volume filter's opens.
#include "driver/vol_filter_device.h"

// The open goes to the file system as it came, and this handler sets up no completion context for
// it.
NTSTATUS CEVolFilterDevice::Create(DeviceContext* context, PIRP request) {
  return CEFilterDevice::PassThrough(context, request);
}

NTSTATUS CEVolFilterDevice::PostCreate(VolumeFilterContext* context, PIRP request, PVOID completionContext) {
  return CEFilterDevice::DefaultCompletion(context, request, completionContext);
}
