// Shadow copies are snapshots of other volumes: the driver leaves them unfiltered.
#include "driver/edriver.h"
#include "driver/fs_filter_device.h"
#include "driver/temp_string.h"
#include "driver/trace_channel.h"

namespace {
const WCHAR SNAPSHOT_DRIVER_NAME[] = u"\\Driver\\VolSnap";
}

// Decides by system version how a snapshot is recognised. On failure *shadowCopy stays false, so
// the caller has to look at the status to tell an error from an ordinary volume.
NTSTATUS CEFSFilterDevice::IsShadowCopyVolume(PDEVICE_OBJECT realDevice, bool* shadowCopy) {
  *shadowCopy = false;
  const ULONG major = g_Driver->MajorVersion(), minor = g_Driver->MinorVersion();
  // Up to version 5.0 no volume is reported as a shadow copy.
  if (major < 5 || (major == 5 && minor == 0)) return STATUS_SUCCESS;
  // From version 5.2 on, the device type alone decides.
  if (major > 5 || minor > 1) {
    *shadowCopy = realDevice->DeviceType == FILE_DEVICE_VIRTUAL_DISK;
    return STATUS_SUCCESS;
  }
  // This leaves version 5.1, where the type is that of an ordinary disk, so the name of the
  // device's driver is compared, ignoring case.
  if (realDevice->DeviceType != FILE_DEVICE_DISK) return STATUS_SUCCESS;
  CNonPagedTempUniStringAutoClean name;
  if (!name.Allocate(DRIVER_NAME_CHARS * sizeof(WCHAR))) {
    etrace.Write(TRACE_ERROR, "CEFSFilterDevice:IsShadowCopyVolume: No memory for driver name\n");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const NTSTATUS status = QueryDriverName(realDevice, name.String());
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CEFSFilterDevice:IsShadowCopyVolume: Error getting driver name\n");
    return status;
  }
  UNICODE_STRING snapshot;
  RtlInitUnicodeString(&snapshot, SNAPSHOT_DRIVER_NAME);
  *shadowCopy = RtlEqualUnicodeString(name.String(), &snapshot, TRUE) != FALSE;
  return STATUS_SUCCESS;
}
