// The hostfs driver: its driver objects, control device and registration, request dispatch, and the volumes
// it is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "platform/base/block_device.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/spin_lock.h"

namespace zvnt::hostfs {

namespace {

// Registers hostfs, routes its packets to the handlers, and makes and deletes the disks and
// volumes. A request finds its volume through the extension of the volume device, while the calls
// that take a device name go through the real device to its disk. MountVolume makes the disk
// first; the mount request then comes back through Dispatch to attach a volume, and DismountVolume
// takes both down. One driver lock orders loading, mounting, dismounting and the start of each
// open, and is taken before a volume's own lock.
struct State {
  PDRIVER_OBJECT fileSystem = nullptr;  // the control device and the volume devices
  PDRIVER_OBJECT disks = nullptr;       // the real devices
  PDEVICE_OBJECT control = nullptr;
  ULONG volumes = 0;
};

// Not recursive: nothing that runs under it may call back into a function here that takes it.
std::mutex g_lock;  // loading, unloading and the volumes given
// Atomic because Dispatch, DiskOf and VolumeOf read it without the lock.
std::atomic<State*> g_state{nullptr};

// A mount that a dismount of the same disk may meet: one waits for the other.
NTSTATUS MountRequest(PDEVICE_OBJECT controlDevice, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  {
    std::lock_guard<std::mutex> g(g_lock);
    status = MountDisk(controlDevice, stack->Parameters.MountVolume.Vpb, stack->Parameters.MountVolume.DeviceObject);
  }
  // Completed after the lock is let go, since completion can run other drivers' routines.
  return CompleteRequest(irp, status);
}

// An open of a volume that a dismount may be deleting: its claim, taken under the driver's lock, keeps the
// volume until the open is done.
NTSTATUS CreateOn(PDEVICE_OBJECT device, PIRP irp) {
  // Declared outside the locked block so that it lives through Create, which runs without the
  // driver's lock. DismountVolume answers busy while the volume's handle count is not zero.
  HandleClaim claim;
  Volume* volume = nullptr;
  NTSTATUS refused = STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> g(g_lock);
    volume = VolumeOf(device);
    if (volume == nullptr) {
      refused = STATUS_VOLUME_DISMOUNTED;
    } else if (!claim.Take(*volume)) {
      refused = STATUS_ACCESS_DENIED;  // locked
    }
  }
  if (!NT_SUCCESS(refused)) return CompleteRequest(irp, refused);
  return Create(*volume, irp, claim);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  State* state = g_state.load();
  // The control device belongs to the same driver object but has no volume behind it, so it is
  // sorted out before any volume lookup. Its opens carry no state and simply succeed.
  if (state != nullptr && device == state->control) {
    switch (stack->MajorFunction) {
      case IRP_MJ_CREATE:
      case IRP_MJ_CLEANUP:
      case IRP_MJ_CLOSE: return CompleteRequest(irp, STATUS_SUCCESS);
      case IRP_MJ_FILE_SYSTEM_CONTROL:
        if (stack->MinorFunction == IRP_MN_MOUNT_VOLUME) return MountRequest(device, irp);
        break;
      default: break;
    }
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  // A create has no earlier open to keep the volume alive, so it must not use the plain lookup
  // below.
  if (stack->MajorFunction == IRP_MJ_CREATE) return CreateOn(device, irp);
  // Every other request comes through an open file, which keeps the volume.
  Volume* volume = VolumeOf(device);
  if (volume == nullptr) return CompleteRequest(irp, STATUS_VOLUME_DISMOUNTED);
  switch (stack->MajorFunction) {
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
    case IRP_MJ_FILE_SYSTEM_CONTROL: break;  // each knows what a stale open may still do
    default:
      if (IsStale(*volume, stack->FileObject)) return CompleteRequest(irp, STATUS_VOLUME_DISMOUNTED);
      break;
  }
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: return ReadWrite(*volume, irp);
    case IRP_MJ_QUERY_INFORMATION: return QueryInformation(*volume, irp);
    case IRP_MJ_SET_INFORMATION: return SetInformation(*volume, irp);
    case IRP_MJ_QUERY_VOLUME_INFORMATION: return QueryVolumeInformation(*volume, irp);
    case IRP_MJ_DIRECTORY_CONTROL: return DirectoryControl(*volume, irp);
    case IRP_MJ_FLUSH_BUFFERS: return FlushBuffers(*volume, irp);
    case IRP_MJ_SET_EA: return SetEa(*volume, irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL: return FileSystemControl(*volume, irp);
    case IRP_MJ_LOCK_CONTROL: return LockControl(*volume, irp);
    case IRP_MJ_PNP: return Pnp(*volume, irp);
    case IRP_MJ_CLEANUP: return Cleanup(*volume, irp);
    case IRP_MJ_CLOSE: return Close(*volume, irp);
    default: return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

// The disk of a real device of ours, referenced through *device; nullptr when the name is not one.
Disk* FindDisk(std::u16string_view deviceName, PDEVICE_OBJECT* device) {
  *device = zvnt::ReferenceDeviceByName(deviceName);
  // The name may belong to another driver's device. Its reference is dropped here, so *device is
  // the caller's to release only when a disk is returned.
  Disk* disk = *device != nullptr ? DiskOf(*device) : nullptr;
  if (disk == nullptr && *device != nullptr) ObDereferenceObject(*device);
  return disk;
}

// Runs `action` on the disk of a real device of ours, under the driver's lock.
template <typename Action>
NTSTATUS WithDisk(std::u16string_view deviceName, Action action) {
  // Held across the action, so a dismount cannot delete the disk meanwhile.
  std::lock_guard<std::mutex> g(g_lock);
  PDEVICE_OBJECT real = nullptr;
  Disk* disk = FindDisk(deviceName, &real);
  if (disk == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  action(*disk);
  ObDereferenceObject(real);
  return STATUS_SUCCESS;
}

// Expects the driver's lock held and no volume mounted. The device can outlive IoDeleteDevice
// while someone references it, so its way to the disk is cut first and DiskOf then answers
// nullptr.
void DeleteDisk(Disk* disk) {
  static_cast<DiskExtension*>(disk->Device->DeviceExtension)->Backing = nullptr;
  IoDeleteDevice(disk->Device);
  ::close(disk->RootFd);
  delete disk;
}

}  // namespace

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the argument rather than reading the packet, which may be gone once it is completed.
  return status;
}

NTSTATUS CheckFileRequest(Volume& volume, PFILE_OBJECT file) {
  if (!volume.Backing.MediaPresent) return STATUS_NO_MEDIA_IN_DEVICE;
  if (FcbOf(file) == &volume.VolumeFcb) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

Disk* DiskOf(PDEVICE_OBJECT device) {
  State* state = g_state.load();
  // The driver object is compared before the extension is read, because another driver's extension
  // has a different layout.
  if (state == nullptr || device == nullptr || device->DriverObject != state->disks) return nullptr;
  return static_cast<DiskExtension*>(device->DeviceExtension)->Backing;
}

Volume* VolumeOf(PDEVICE_OBJECT device) {
  State* state = g_state.load();
  // The control device was created with an extension of size 0, so it must not reach the read
  // below. For a volume device the stored pointer is null after a dismount.
  if (state == nullptr || device->DriverObject != state->fileSystem || device == state->control) return nullptr;
  return *static_cast<Volume**>(device->DeviceExtension);
}

NTSTATUS Load() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_state.load() != nullptr) return STATUS_OBJECT_NAME_COLLISION;
  auto state = std::make_unique<State>();
  state->fileSystem = zvnt::CreateDriverObject(u"\\FileSystem\\HostFs");
  state->disks = zvnt::CreateDriverObject(u"\\Driver\\HostDisk");
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\HostFs");
  NTSTATUS status = state->fileSystem != nullptr && state->disks != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  if (NT_SUCCESS(status)) {
    status = IoCreateDevice(state->fileSystem, 0, &name, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &state->control);
  }
  if (!NT_SUCCESS(status)) {
    if (state->fileSystem != nullptr) ObDereferenceObject(state->fileSystem);
    if (state->disks != nullptr) ObDereferenceObject(state->disks);
    return status;
  }
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_QUERY_INFORMATION,
                      IRP_MJ_SET_INFORMATION, IRP_MJ_QUERY_VOLUME_INFORMATION, IRP_MJ_FILE_SYSTEM_CONTROL,
                      IRP_MJ_DIRECTORY_CONTROL, IRP_MJ_FLUSH_BUFFERS, IRP_MJ_SET_EA, IRP_MJ_LOCK_CONTROL, IRP_MJ_PNP}) {
    state->fileSystem->MajorFunction[major] = &Dispatch;
  }
  // IoCreateDevice leaves this flag set, and the device takes no opens until it is cleared.
  state->control->Flags &= ~DO_DEVICE_INITIALIZING;
  // Copied first, because release() leaves the smart pointer empty.
  PDEVICE_OBJECT control = state->control;
  // Published before registration: a mount request may arrive as soon as the file system is
  // registered, and Dispatch knows the control device only through this pointer.
  g_state = state.release();
  IoRegisterFileSystem(control);
  return STATUS_SUCCESS;
}

NTSTATUS Unload() {
  std::lock_guard<std::mutex> g(g_lock);
  State* state = g_state.load();
  if (state == nullptr) return STATUS_SUCCESS;
  // Counts disks, mounted or not, so the state outlives each of them.
  if (state->volumes != 0) return STATUS_DEVICE_BUSY;
  IoUnregisterFileSystem(state->control);
  IoDeleteDevice(state->control);
  g_state = nullptr;
  ObDereferenceObject(state->fileSystem);
  ObDereferenceObject(state->disks);
  delete state;
  return STATUS_SUCCESS;
}

NTSTATUS MountVolume(const std::string& directory, std::u16string_view deviceName, const VolumeOptions& options) {
  PDEVICE_OBJECT real = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    State* state = g_state.load();
    if (state == nullptr) return STATUS_NO_SUCH_DEVICE;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::u16string nameText(deviceName);
    // Lengths are in bytes, not characters: the ten characters of \Device\D1 give 20.
    UNICODE_STRING name{static_cast<USHORT>(nameText.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(nameText.size() * sizeof(WCHAR)), nameText.data()};
    NTSTATUS status = IoCreateDevice(state->disks, sizeof(DiskExtension), &name, options.deviceType,
                                     options.characteristics, FALSE, &real);
    if (!NT_SUCCESS(status)) {
      ::close(fd);
      return status;
    }
    // The extension is raw memory, and the disk keeps a reference to the VPB inside it, so it is
    // constructed before the disk.
    auto* extension = new (real->DeviceExtension) DiskExtension{};
    auto* disk = new Disk(extension->Vpb);
    disk->Directory = directory;
    disk->RootFd = fd;
    disk->SectorSize = options.sectorSize != 0 ? options.sectorSize : zv::SectorSizeOfFd(fd);
    disk->Device = real;
    struct stat st {};
    ::fstat(fd, &st);
    disk->Vpb.Size = sizeof(VPB);
    disk->Vpb.RealDevice = real;
    // Derived from the directory's device and inode, so the same directory gets the same number at
    // each mount. Device 1 and inode 5 give 0x9E3779B4.
    disk->Vpb.SerialNumber = static_cast<ULONG>(st.st_dev * 0x9E3779B1u ^ st.st_ino);
    extension->Backing = disk;
    real->SectorSize = static_cast<USHORT>(disk->SectorSize);
    real->Vpb = &disk->Vpb;
    real->Flags &= ~DO_DEVICE_INITIALIZING;
    ++state->volumes;
    // Keeps the device through the unlocked stretch below, where a dismount by name could delete
    // it.
    ObReferenceObject(real);
  }
  // The lock must be free here, as the mount request this sends ends in MountRequest, which takes
  // it. On failure the disk already exists and is taken down by name.
  NTSTATUS status = zvnt::MountVolume(real);
  ObDereferenceObject(real);
  if (!NT_SUCCESS(status)) DismountVolume(deviceName);
  return status;
}

NTSTATUS DismountVolume(std::u16string_view deviceName) {
  std::lock_guard<std::mutex> g(g_lock);
  PDEVICE_OBJECT real = nullptr;
  Disk* disk = FindDisk(deviceName, &real);
  if (disk == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  NTSTATUS status = STATUS_SUCCESS;
  if (Volume* volume = disk->Mounted) {
    {
      // OpenFiles falls at Close and Handles at Cleanup, so both must be zero. This lock is part
      // of the volume and is released before the volume is deleted; the driver's lock keeps new
      // claims out in between.
      std::lock_guard<std::mutex> v(volume->Lock);
      if (volume->OpenFiles != 0 || volume->Handles != 0) status = STATUS_DEVICE_BUSY;  // or opens under way
    }
    if (NT_SUCCESS(status)) {
      KIRQL irql;
      // The VPB stops naming the volume device before that device is deleted, so no one is led to
      // it through the VPB.
      IoAcquireVpbSpinLock(&irql);
      disk->Vpb.Flags &= ~VPB_MOUNTED;
      disk->Vpb.DeviceObject = nullptr;
      IoReleaseVpbSpinLock(irql);
      *static_cast<Volume**>(volume->Device->DeviceExtension) = nullptr;
      IoDeleteDevice(volume->Device);
      disk->Mounted = nullptr;
      delete volume;
    }
  }
  ObDereferenceObject(real);
  if (!NT_SUCCESS(status)) return status;
  DeleteDisk(disk);
  // The state cannot be null: this disk was still counted, and Unload refuses while the count is
  // not zero.
  --g_state.load()->volumes;
  return STATUS_SUCCESS;
}

NTSTATUS SetMediaPresent(std::u16string_view deviceName, bool present) {
  return WithDisk(deviceName, [present](Disk& disk) {
    disk.MediaPresent = present;
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    if (present) {
      // The volume stays in place while the media is away, so its return only has to set the flag
      // again. A disk with no volume must not be marked mounted.
      if (disk.Mounted != nullptr) disk.Vpb.Flags |= VPB_MOUNTED;
      disk.Device->Flags &= ~DO_VERIFY_VOLUME;
    } else {
      disk.Vpb.Flags &= ~VPB_MOUNTED;
      disk.Device->Flags |= DO_VERIFY_VOLUME;
    }
    IoReleaseVpbSpinLock(irql);
  });
}

NTSTATUS InjectFault(std::u16string_view deviceName, FaultOp op, ULONG nth, NTSTATUS status, ULONG maxBytes) {
  return WithDisk(deviceName, [&](Disk& disk) { disk.InjectedFaults.Inject(op, nth, status, maxBytes); });
}

NTSTATUS ClearFaults(std::u16string_view deviceName) {
  return WithDisk(deviceName, [](Disk& disk) { disk.InjectedFaults.Clear(); });
}

}  // namespace zvnt::hostfs
