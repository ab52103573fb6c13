/*
 * A small file system for tests that answers requests itself and moves no data. Its control device
 * receives mounts and creates one volume device per real device; requests to volumes are counted,
 * then completed or held until CompleteHeld. Dispatch chooses between Mount and Serve, and both
 * end in FinishNow. The lock guards the volume map, the counts and the held requests, and is
 * released before a request is completed.
 */
#include "driver/tests/mini_file_system.h"

#include "platform/nt/fs_registration.h"
#include "platform/nt/irql.h"
#include "platform/nt/spin_lock.h"

namespace zv::test {

namespace {
constexpr ULONG MINI_SERIAL = 0x5EED0001;

// Flag and device pointer change under one hold of the VPB lock, so nobody who takes that lock
// sees a mounted volume without its device.
void TakeOffVpb(PVPB vpb) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  vpb->Flags &= ~VPB_MOUNTED;
  vpb->DeviceObject = nullptr;
  IoReleaseVpbSpinLock(irql);
}

}  // namespace

MiniFileSystem::MiniFileSystem(const WCHAR* driverName, DEVICE_TYPE type, NTSTATUS mountStatus)
    : m_mountStatus(mountStatus) {
  m_driver = zvnt::CreateDriverObject(driverName);
  for (auto& entry : m_driver->MajorFunction) entry = &Dispatch;
  IoCreateDevice(m_driver, sizeof(MiniFileSystem*), nullptr, type, 0, FALSE, &m_control);
  *static_cast<MiniFileSystem**>(m_control->DeviceExtension) = this;
  // IoCreateDevice sets this flag, and it must be off before registration, since mount requests
  // can arrive from then on.
  m_control->Flags &= ~DO_DEVICE_INITIALIZING;
  IoRegisterFileSystem(m_control);
  m_registered = true;
}

// The order matters: no new mounts first, then the held requests while their volume devices still
// exist, then the devices. The real devices must outlive this object, because their VPBs are
// changed here.
MiniFileSystem::~MiniFileSystem() {
  Unregister();
  CompleteHeld(STATUS_CANCELLED);
  std::map<PDEVICE_OBJECT, PDEVICE_OBJECT> volumes;
  {
    std::lock_guard<std::mutex> g(m_lock);
    volumes.swap(m_volumes);
  }
  for (auto& [real, volume] : volumes) {
    TakeOffVpb(real->Vpb);
    // A volume device may already have been deleted from elsewhere and must not be deleted twice.
    // The reference taken in Mount is dropped either way.
    if (!(volume->DeviceObjectExtension->ExtensionFlags & DOE_DELETE_PENDING)) IoDeleteDevice(volume);
    ObDereferenceObject(volume);
  }
  IoDeleteDevice(m_control);
  ObDereferenceObject(m_driver);
}

// May be called early by a test; the destructor's call then does nothing.
void MiniFileSystem::Unregister() {
  if (!m_registered) return;
  m_registered = false;
  IoUnregisterFileSystem(m_control);
}

PDEVICE_OBJECT MiniFileSystem::VolumeDevice(PDEVICE_OBJECT realDevice) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_volumes.find(realDevice);
  return it == m_volumes.end() ? nullptr : it->second;
}

// Without deleteDevice the volume stays in the map and a later mount of the same device reuses it.
// With it, the next mount creates a new one.
void MiniFileSystem::Dismount(PDEVICE_OBJECT realDevice, bool deleteDevice) {
  PDEVICE_OBJECT volume = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_volumes.find(realDevice);
    if (it == m_volumes.end()) return;
    volume = it->second;
    if (deleteDevice) m_volumes.erase(it);
  }
  TakeOffVpb(realDevice->Vpb);
  if (!deleteDevice) return;
  IoDeleteDevice(volume);
  ObDereferenceObject(volume);
}

// Mounts are not included, as they do not pass through Serve.
ULONG MiniFileSystem::Count(UCHAR major) {
  std::lock_guard<std::mutex> g(m_lock);
  return m_counts[major];
}

ULONG MiniFileSystem::HeldCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<ULONG>(m_held.size());
}

void MiniFileSystem::CompleteHeld(NTSTATUS status) {
  std::vector<PIRP> held;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Emptied under the lock but completed outside it: a completion routine may send a new
    // request, whose Serve takes the same non-recursive lock.
    held.swap(m_held);
  }
  for (PIRP irp : held) FinishNow(irp, status);
}

// A successful read or write reports its full requested length, so a 4096-byte read returns 4096
// although the buffer is untouched. Everything else reports 0.
void MiniFileSystem::Finish(PIRP irp, NTSTATUS status) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  if (NT_SUCCESS(status) && stack->MajorFunction == IRP_MJ_READ) irp->IoStatus.Information = stack->Parameters.Read.Length;
  if (NT_SUCCESS(status) && stack->MajorFunction == IRP_MJ_WRITE) {
    irp->IoStatus.Information = stack->Parameters.Write.Length;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS MiniFileSystem::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  // Control and volume devices both keep the object's pointer in their extension, so one routine
  // serves them all.
  auto* self = *static_cast<MiniFileSystem**>(device->DeviceExtension);
  if (device == self->m_control) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_MOUNT_VOLUME) {
      return self->Mount(irp);
    }
    Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return self->Serve(irp);
}

NTSTATUS MiniFileSystem::Mount(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PVPB vpb = stack->Parameters.MountVolume.Vpb;
  PDEVICE_OBJECT real = stack->Parameters.MountVolume.DeviceObject;
  NTSTATUS status = m_mountStatus;
  if (NT_SUCCESS(status)) {
    PDEVICE_OBJECT volume = VolumeDevice(real);
    if (volume == nullptr) {
      status = IoCreateDevice(m_driver, sizeof(MiniFileSystem*), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                              &volume);
      if (NT_SUCCESS(status)) {
        *static_cast<MiniFileSystem**>(volume->DeviceExtension) = this;
        volume->StackSize = static_cast<CCHAR>(real->StackSize + 1);
        volume->SectorSize = real->SectorSize;
        volume->Flags &= ~DO_DEVICE_INITIALIZING;
        ObReferenceObject(volume);  // held requests may outlive the device's deletion
        std::lock_guard<std::mutex> g(m_lock);
        m_volumes[real] = volume;
      }
    }
    // The VPB is filled in last, so whoever finds the volume through it meets a finished device.
    if (NT_SUCCESS(status)) {
      KIRQL irql;
      IoAcquireVpbSpinLock(&irql);
      vpb->DeviceObject = volume;
      vpb->Flags |= VPB_MOUNTED;
      vpb->SerialNumber = MINI_SERIAL;
      IoReleaseVpbSpinLock(irql);
    }
  }
  FinishNow(irp, status);
  // Returned from the local variable, because the request may be gone once completed.
  return status;
}

void MiniFileSystem::FinishNow(PIRP irp, NTSTATUS status) {
  if (!m_atDispatch) {
    Finish(irp, status);
    return;
  }
  // Completion routines then run at DISPATCH_LEVEL, as they do when a real disk finishes in a DPC.
  zvnt::ScopedIrql dpc(DISPATCH_LEVEL);
  Finish(irp, status);
}

NTSTATUS MiniFileSystem::Serve(PIRP irp) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_counts[IoGetCurrentIrpStackLocation(irp)->MajorFunction];
    if (m_hold) {
      // Marked under the lock and before it is listed, so CompleteHeld in another thread cannot
      // complete it unmarked.
      IoMarkIrpPending(irp);
      m_held.push_back(irp);
      return STATUS_PENDING;
    }
  }
  FinishNow(irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

}  // namespace zv::test
