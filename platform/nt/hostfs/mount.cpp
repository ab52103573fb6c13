// IRP_MN_MOUNT_VOLUME on the control device: a real device of hostfs whose media is there gets a volume device.
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/spin_lock.h"

namespace zvnt::hostfs {

NTSTATUS MountDisk(PDEVICE_OBJECT controlDevice, PVPB vpb, PDEVICE_OBJECT real) {
  Disk* disk = DiskOf(real);
  // Only a real device of hostfs, offered with its own VPB, is accepted; anything else is left for
  // another file system to recognize.
  if (disk == nullptr || vpb != &disk->Vpb) return STATUS_UNRECOGNIZED_VOLUME;
  if (!disk->MediaPresent) return STATUS_NO_MEDIA_IN_DEVICE;
  // A disk that already has a volume keeps it, and mounting again only relinks the VPB below.
  if (disk->Mounted == nullptr) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(controlDevice->DriverObject, sizeof(Volume*), nullptr,
                                     FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    auto* volume = new Volume(*disk);
    volume->Device = device;
    *static_cast<Volume**>(device->DeviceExtension) = volume;
    // One stack location more than the real device needs, for the volume device above it.
    device->StackSize = static_cast<CCHAR>(real->StackSize + 1);
    device->SectorSize = static_cast<USHORT>(disk->SectorSize);
    device->Vpb = vpb;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    disk->Mounted = volume;
  }
  KIRQL irql;
  // The device pointer and the mounted flag change together under the VPB lock.
  IoAcquireVpbSpinLock(&irql);
  vpb->DeviceObject = disk->Mounted->Device;
  vpb->Flags |= VPB_MOUNTED;
  IoReleaseVpbSpinLock(irql);
  return STATUS_SUCCESS;
}

}  // namespace zvnt::hostfs
