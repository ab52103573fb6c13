/*
 * Takes down a filter when the file system deletes the device below it: a volume filter goes
 * through Terminate, another filter is detached and deleted directly, both under the driver lock.
 */
#include "driver/fast_io_detach.h"

#include "driver/edriver.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"

void FastIoDetachDevice(PDEVICE_OBJECT source, PDEVICE_OBJECT) {
  // Ownership is settled before any context is looked up.
  if (g_Driver == nullptr || !g_Driver->IsOwnDevice(source)) {
    etrace.Write(TRACE_ERROR, "eDetach: No device\n");
    return;
  }
  if (!g_Driver->LockDevices()) return;
  DeviceContext* context = CEDevice::AttachedContextOf(source);
  if (context == nullptr) {
    etrace.Write(TRACE_ERROR, "eDetach: No device extensions\n");
  } else if (context->Kind == DEVICE_KIND_VOLUME_FILTER) {
    CEVolFilterDevice::Terminate(static_cast<VolumeFilterContext*>(context));
  } else {
    CEFilterDevice::DetachMe(source);
    CEDevice::DeleteDevice(source);
  }
  g_Driver->UnlockDevices();
}
