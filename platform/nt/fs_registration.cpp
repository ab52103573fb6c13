/*
 * Keeps one process-wide registry of file-system control devices and of the routines that watch
 * them, and uses it to mount volumes. Watchers and mount packets work from copies taken under the
 * registry lock and run after its release, so the code they reach may call back into the registry.
 * The mount lock is different: it stays held while packets are sent, so handling a mount must not
 * start another one on a device with a VPB.
 */
#include "platform/nt/fs_registration.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"

namespace {

struct Registrations {
  std::mutex lock;
  std::vector<PDEVICE_OBJECT> fileSystems;  // newest first, each referenced
  std::vector<std::pair<PDRIVER_OBJECT, PDRIVER_FS_NOTIFICATION>> watchers;
  std::mutex mountLock;  // one mount at a time
};

// Allocated once and never destroyed, so calls made during process exit still find it.
Registrations& FsRegistry() {
  static auto* r = new Registrations;
  return *r;
}

DEVICE_TYPE FileSystemTypeFor(DEVICE_TYPE realType) {
  return realType == FILE_DEVICE_CD_ROM ? FILE_DEVICE_CD_ROM_FILE_SYSTEM : FILE_DEVICE_DISK_FILE_SYSTEM;
}

void Notify(PDEVICE_OBJECT controlDevice, BOOLEAN active) {
  std::vector<std::pair<PDRIVER_OBJECT, PDRIVER_FS_NOTIFICATION>> watchers;
  {
    std::lock_guard<std::mutex> g(FsRegistry().lock);
    watchers = FsRegistry().watchers;
  }
  for (const auto& [driver, routine] : watchers) routine(controlDevice, active);
}

}  // namespace

void IoRegisterFileSystem(PDEVICE_OBJECT controlDevice) {
  // This reference belongs to the list; unregistering gives it back.
  ObReferenceObject(controlDevice);
  {
    std::lock_guard<std::mutex> g(FsRegistry().lock);
    FsRegistry().fileSystems.insert(FsRegistry().fileSystems.begin(), controlDevice);
  }
  Notify(controlDevice, TRUE);
}

void IoUnregisterFileSystem(PDEVICE_OBJECT controlDevice) {
  {
    std::lock_guard<std::mutex> g(FsRegistry().lock);
    auto& list = FsRegistry().fileSystems;
    auto it = std::find(list.begin(), list.end(), controlDevice);
    // An unknown device returns here, with no notification and no reference dropped.
    if (it == list.end()) return;
    list.erase(it);
  }
  Notify(controlDevice, FALSE);
  // Dropped only after the watchers have run, since they are handed the device.
  ObDereferenceObject(controlDevice);
}

NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine) {
  std::vector<PDEVICE_OBJECT> present;
  {
    std::lock_guard<std::mutex> g(FsRegistry().lock);
    // Adding the watcher and copying the list under one lock means no file system falls between
    // the two: a later one reaches the routine through Notify.
    FsRegistry().watchers.emplace_back(driver, routine);
    present = FsRegistry().fileSystems;
    // The extra references keep the devices alive if one is unregistered while the routine is
    // being called.
    for (PDEVICE_OBJECT d : present) ObReferenceObject(d);
  }
  for (auto it = present.rbegin(); it != present.rend(); ++it) {  // in the order they registered
    routine(*it, TRUE);
    ObDereferenceObject(*it);
  }
  return STATUS_SUCCESS;
}

void IoUnregisterFsRegistrationChange(PDRIVER_OBJECT driver, PDRIVER_FS_NOTIFICATION routine) {
  std::lock_guard<std::mutex> g(FsRegistry().lock);
  auto& list = FsRegistry().watchers;
  list.erase(std::remove(list.begin(), list.end(), std::make_pair(driver, routine)), list.end());
}

// On success the caller owns a reference to the real device and must release it; on failure the
// output is left untouched.
NTSTATUS IoGetDiskDeviceObject(PDEVICE_OBJECT fileSystemDevice, PDEVICE_OBJECT* diskDevice) {
  PVPB vpb = fileSystemDevice->Vpb;
  if (vpb == nullptr || vpb->RealDevice == nullptr) return STATUS_INVALID_PARAMETER;
  if (!(vpb->Flags & VPB_MOUNTED)) return STATUS_VOLUME_DISMOUNTED;
  ObReferenceObject(vpb->RealDevice);
  *diskDevice = vpb->RealDevice;
  return STATUS_SUCCESS;
}

namespace zvnt {

NTSTATUS MountVolume(PDEVICE_OBJECT realDevice) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "MountVolume");
  PVPB vpb = realDevice->Vpb;
  if (vpb == nullptr) return STATUS_SUCCESS;
  std::lock_guard<std::mutex> mount(FsRegistry().mountLock);
  // Tested under the mount lock, so an opener that waited for another's mount finds the volume
  // mounted and sends nothing.
  if (vpb->Flags & VPB_MOUNTED) return STATUS_SUCCESS;

  std::vector<PDEVICE_OBJECT> candidates;
  {
    std::lock_guard<std::mutex> g(FsRegistry().lock);
    for (PDEVICE_OBJECT fs : FsRegistry().fileSystems) {
      if (fs->DeviceType != FileSystemTypeFor(realDevice->DeviceType)) continue;
      ObReferenceObject(fs);
      candidates.push_back(fs);
    }
  }
  NTSTATUS status = STATUS_UNRECOGNIZED_VOLUME;
  for (PDEVICE_OBJECT fs : candidates) {
    // Once a file system gives any other answer, no more packets go out, but the loop runs on to
    // release the remaining references. If the first of three does not recognise the volume and
    // the second mounts it, the third is only dereferenced.
    if (status == STATUS_UNRECOGNIZED_VOLUME) {
      PDEVICE_OBJECT top = IoGetAttachedDeviceReference(fs);
      // Sized from the top device, so that each driver down the stack has its own stack location.
      PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
      if (irp == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
        next->MinorFunction = IRP_MN_MOUNT_VOLUME;
        next->Parameters.MountVolume.Vpb = vpb;
        next->Parameters.MountVolume.DeviceObject = realDevice;
        irp->Flags = IRP_MOUNT_COMPLETION | IRP_SYNCHRONOUS_PAGING_IO;
        status = detail::SendOwnPacket(top, irp);
      }
      ObDereferenceObject(top);
    }
    ObDereferenceObject(fs);
  }
  return status;
}

}  // namespace zvnt
