// Whether the volume below a filter still has its media and a mounted file system.
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/spin_lock.h"

bool CEVolFilterDevice::IsMediaPresent(VolumeFilterContext* context) {
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  if (lower == nullptr) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:IsMediaPresent: False. File System device is absent\n");
    return false;
  }
  // Takes a reference on the lowest device of the stack, the one that belongs to the file system,
  // from which the disk device can be found.
  PDEVICE_OBJECT fileSystem = IoGetDeviceAttachmentBaseRef(lower);
  PDEVICE_OBJECT disk = nullptr;
  const NTSTATUS status = IoGetDiskDeviceObject(fileSystem, &disk);
  // Dropped before the status is tested, so that the failure exit leaks no reference.
  ObDereferenceObject(fileSystem);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:IsMediaPresent: False. Mount status is bad 0x%08lX\n",
                 static_cast<ULONG>(status));
    return false;
  }
  KIRQL irql;
  // Mounts and dismounts change the VPB under this lock, so the pointer and its flags are read
  // together. It raises the IRQL, so tracing waits until it is released.
  IoAcquireVpbSpinLock(&irql);
  const PVPB vpb = disk->Vpb;
  const bool present = vpb != nullptr && (vpb->Flags & VPB_MOUNTED) && !(vpb->Flags & VPB_REMOVE_PENDING) &&
                       !(disk->Flags & DO_VERIFY_VOLUME);
  IoReleaseVpbSpinLock(irql);
  // The successful disk query returned the disk referenced; the flags above had to be read before
  // this.
  ObDereferenceObject(disk);
  if (!present) etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:IsMediaPresent: False\n");
  return present;
}
