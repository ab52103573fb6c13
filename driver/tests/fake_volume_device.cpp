/*
 * Builds a driver and one named disk device whose requests all go through Dispatch to Serve and
 * are completed before Dispatch returns. Serve answers from the configured size, sector size and
 * status, and turns a read into a log entry, a possible wait and a step of the fake clock. The
 * test's thread and the reading thread meet at m_lock and m_changed: HoldRead arms the stop,
 * WaitUntilHeld sees the read arrive and Resume lets it go.
 */
#include "driver/tests/fake_volume_device.h"

#include <chrono>

#include "platform/nt/io_manager.h"
#include "platform/nt/volume_information.h"

namespace zv::test {

FakeVolumeDevice::FakeVolumeDevice(std::u16string_view name, ULONGLONG size, ULONG sectorSize,
                                   zvnt::FakeClock& clock)
    : m_clock(clock), m_size(size), m_sectorSize(sectorSize) {
  m_driver = zvnt::CreateDriverObject(u"\\Driver\\FakeVolume");
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_QUERY_VOLUME_INFORMATION}) {
    m_driver->MajorFunction[major] = &Dispatch;
  }
  std::u16string text(name);
  // UNICODE_STRING lengths are in bytes, not characters: a name of 10 characters has a length of
  // 20.
  UNICODE_STRING deviceName{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
  // The extension has room for one pointer, back to this object, which is how the static Dispatch
  // finds it.
  IoCreateDevice(m_driver, sizeof(FakeVolumeDevice*), &deviceName, FILE_DEVICE_DISK, 0, FALSE, &m_device);
  *static_cast<FakeVolumeDevice**>(m_device->DeviceExtension) = this;
  // Direct I/O makes reads arrive with an MDL, which Serve insists on.
  m_device->Flags |= DO_DIRECT_IO;
  m_device->SectorSize = static_cast<USHORT>(sectorSize);
}

FakeVolumeDevice::~FakeVolumeDevice() {
  // Frees a read that is still held, but does not wait for it to leave, so the reading thread must
  // be finished with the device before this object goes.
  Resume();
  IoDeleteDevice(m_device);
  ObDereferenceObject(m_driver);
}

void FakeVolumeDevice::SetLatency(LONGLONG perRead, LONGLONG perSector) {
  std::lock_guard<std::mutex> g(m_lock);
  m_perRead = perRead;
  m_perSector = perSector;
}

void FakeVolumeDevice::FailSizeQuery(NTSTATUS status) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sizeStatus = status;
}

void FakeVolumeDevice::HoldRead(ULONG n) {
  std::lock_guard<std::mutex> g(m_lock);
  // A new count replaces an earlier one that has not been reached.
  m_holdAt = n;
  m_held = false;
}

bool FakeVolumeDevice::WaitUntilHeld(ULONG limitMs) {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_changed.wait_for(lk, std::chrono::milliseconds(limitMs), [this] { return m_held; });
}

void FakeVolumeDevice::Resume() {
  std::lock_guard<std::mutex> g(m_lock);
  m_holdAt = 0;
  m_held = false;
  m_changed.notify_all();
}

std::vector<FakeVolumeDevice::Read> FakeVolumeDevice::Reads() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_reads;
}

ULONG FakeVolumeDevice::Opens() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_opens;
}

NTSTATUS FakeVolumeDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  FakeVolumeDevice* self = *static_cast<FakeVolumeDevice**>(device->DeviceExtension);
  // Cleared first, so the paths that fail report no bytes.
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = self->Serve(irp);
  // Read before completion, since the IRP may be gone once IoCompleteRequest has run.
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void FakeVolumeDevice::WaitIfHeld(std::unique_lock<std::mutex>& lk) {
  // After HoldRead(2) the first read takes the count to 1 and passes, and the second takes it to 0
  // and stops. From then on 0 means no hold, so later reads pass.
  if (m_holdAt == 0 || --m_holdAt != 0) return;
  m_held = true;
  m_changed.notify_all();
  // Bounded: a test that forgets to resume fails instead of hanging.
  m_changed.wait_for(lk, std::chrono::seconds(30), [this] { return !m_held; });
}

NTSTATUS FakeVolumeDevice::Serve(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  std::unique_lock<std::mutex> lk(m_lock);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      ++m_opens;
      return STATUS_SUCCESS;
    case IRP_MJ_QUERY_VOLUME_INFORMATION: {
      if (stack->Parameters.QueryVolume.FsInformationClass != FileFsSizeInformation ||
          stack->Parameters.QueryVolume.Length < sizeof(FILE_FS_SIZE_INFORMATION)) {
        return STATUS_INVALID_PARAMETER;
      }
      if (!NT_SUCCESS(m_sizeStatus)) return m_sizeStatus;
      auto* info = static_cast<FILE_FS_SIZE_INFORMATION*>(irp->AssociatedIrp.SystemBuffer);
      info->SectorsPerAllocationUnit = 1;
      info->BytesPerSector = m_sectorSize;
      // Whole sectors are reported: 1000 bytes with 512-byte sectors give 1. A sector size of 0
      // gives 0 instead of a division by zero.
      info->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(m_sectorSize ? m_size / m_sectorSize : 0);
      info->AvailableAllocationUnits.QuadPart = 0;
      irp->IoStatus.Information = sizeof(FILE_FS_SIZE_INFORMATION);
      return STATUS_SUCCESS;
    }
    case IRP_MJ_READ: {
      const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
      const ULONG length = stack->Parameters.Read.Length;
      if (irp->MdlAddress == nullptr || MmGetMdlByteCount(irp->MdlAddress) < length) return STATUS_INVALID_PARAMETER;
      // Logged before the hold and the range check, so Reads also shows a read that is still
      // waiting or lies past the end.
      m_reads.push_back({offset, length});
      WaitIfHeld(lk);
      // Part of a sector costs a whole one: 1000 bytes at 512 are 2 sectors, so 100 per read and
      // 10 per sector make 120.
      const LONGLONG latency = m_perRead + m_perSector * ((length + m_sectorSize - 1) / m_sectorSize);
      // Anything that Advance sets off and that calls this device would deadlock if the lock were
      // still held.
      lk.unlock();
      m_clock.Advance(latency);
      if (offset < 0 || static_cast<ULONGLONG>(offset) >= m_size) return STATUS_END_OF_FILE;
      const ULONGLONG left = m_size - static_cast<ULONGLONG>(offset);
      // On a 1000-byte volume, 1024 bytes at offset 512 report 488.
      irp->IoStatus.Information = left < length ? static_cast<ULONG>(left) : length;
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_SUCCESS;
  }
}

}  // namespace zv::test
