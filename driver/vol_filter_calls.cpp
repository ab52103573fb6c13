/*
 * Turns the cache manager's questions about a device object into reads and counter changes in that
 * filter's context. A device that is not a volume filter gives false or 0, and raising or lowering
 * its count does nothing.
 */
#include "driver/vol_filter_calls.h"

#include "driver/driver_pool.h"
#include "driver/edriver.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/interlocked.h"

namespace {

// The context of one of the driver's volume filters, attached or not; nullptr for any other device.
VolumeFilterContext* FilterOf(PDEVICE_OBJECT volume) {
  DeviceContext* context = CEDevice::ContextOf(volume);
  if (context == nullptr || context->Kind != DEVICE_KIND_VOLUME_FILTER) return nullptr;
  return static_cast<VolumeFilterContext*>(context);
}

}  // namespace

// Calls the routine only from a complete listing, so no device is handed over twice by a retry.
// Without memory for the list it returns without a call.
void CVolumeFilters::EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) {
  ULONG capacity = 16;
  for (;;) {
    auto* devices = static_cast<PDEVICE_OBJECT*>(ZvAllocatePool(capacity * sizeof(PDEVICE_OBJECT)));
    if (devices == nullptr) return;
    ULONG count = 0;
    const NTSTATUS status =
        IoEnumerateDeviceObjectList(g_Driver->DriverObject(), devices, capacity * sizeof(PDEVICE_OBJECT), &count);
    // When the array is too small, count is the number of devices there are, not the number
    // stored. With 20 devices the first round gets 16, drops their references without calling the
    // routine, and repeats with room for 20.
    const ULONG listed = count < capacity ? count : capacity;
    for (ULONG i = 0; i < listed; ++i) {
      if (NT_SUCCESS(status) && CEDevice::VolumeFilterContextOf(devices[i]) != nullptr) routine(devices[i], argument);
      // The listing referenced every device it stored, so each is released, including those the
      // routine was not called for.
      ObDereferenceObject(devices[i]);
    }
    ZvFreePool(devices);
    if (status != STATUS_BUFFER_TOO_SMALL) return;
    capacity = count;  // devices came since: list them all again
  }
}

bool CVolumeFilters::IsLocked(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  // Pairs with the release store in CEVolFilterDevice::VolumeReleased.
  return context != nullptr && __atomic_load_n(&context->Locked, __ATOMIC_ACQUIRE) != 0;
}

bool CVolumeFilters::IsMediaPresent(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr && CEVolFilterDevice::IsMediaPresent(context);
}

void CVolumeFilters::RaiseReleaseCount(PDEVICE_OBJECT volume) {
  if (VolumeFilterContext* context = FilterOf(volume)) InterlockedIncrement(&context->ReleasePending);
}

void CVolumeFilters::LowerReleaseCount(PDEVICE_OBJECT volume) {
  if (VolumeFilterContext* context = FilterOf(volume)) InterlockedDecrement(&context->ReleasePending);
}

LONG CVolumeFilters::ReleaseCount(PDEVICE_OBJECT volume) {
  VolumeFilterContext* context = FilterOf(volume);
  return context != nullptr ? ReadNoFence(&context->ReleasePending) : 0;
}
