/*
 * Finds the volume mounted on a named device and sends a PnP request to the top of that volume's
 * stack, with a bounded wait. The path runs from the real device to the mounted volume to the
 * topmost attached device. The next object is referenced before the previous one is released, so
 * neither can vanish between steps.
 */
#include "platform/nt/volume_removal.h"

#include <memory>

#include "platform/nt/bounded_request.h"
#include "platform/nt/device_object.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/vpb.h"

namespace zvnt {
namespace {

// The file system's volume device mounted on `real`, referenced; nullptr when none is.
PDEVICE_OBJECT MountedVolumeOf(PDEVICE_OBJECT real) {
  PDEVICE_OBJECT volume = nullptr;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  if (real->Vpb != nullptr && (real->Vpb->Flags & VPB_MOUNTED) && real->Vpb->DeviceObject != nullptr) {
    volume = real->Vpb->DeviceObject;
    // Referenced while the lock is still held, since a dismount could otherwise clear the block
    // and free the device.
    ObReferenceObject(volume);
  }
  IoReleaseVpbSpinLock(irql);
  return volume;
}

}  // namespace

NTSTATUS SendVolumeRemovalRequest(std::u16string_view deviceName, UCHAR minor, ULONG timeoutMs) {
  PDEVICE_OBJECT real = ReferenceDeviceByName(deviceName);
  if (real == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  PDEVICE_OBJECT volume = MountedVolumeOf(real);
  ObDereferenceObject(real);
  if (volume == nullptr) return STATUS_VOLUME_DISMOUNTED;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(volume);
  ObDereferenceObject(volume);
  // The event and status block live on the heap because the wait may end before the packet
  // completes.
  auto request = std::make_unique<DeviceRequest>(top);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &request->Done, &request->Result);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Flags = IRP_SYNCHRONOUS_API;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what a PnP packet carries until someone handles it
  IoGetNextIrpStackLocation(irp)->MinorFunction = minor;
  return CallAndWait(top, irp, request, timeoutMs);
}

}  // namespace zvnt
