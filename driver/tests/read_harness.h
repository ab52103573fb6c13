// A stand-in for the volume filter around read contexts: a filter device on top of a lower device, whose
// read and write handlers a test supplies, and which forwards a request with its context the way the filter
// does (the forward's completion drops the context's reference). A caller issues reads and writes through it.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "driver/context_item.h"
#include "platform/nt/bugcheck.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"

namespace zv::test {

class SourceVolume : public CReadSourceVolume {
 public:
  explicit SourceVolume(PDEVICE_OBJECT lower) {
    m_driver = zvnt::CreateDriverObject(u"\\Driver\\TestFilter");
    m_driver->MajorFunction[IRP_MJ_READ] = &Dispatch;
    m_driver->MajorFunction[IRP_MJ_WRITE] = &Dispatch;
    if (IoCreateDevice(m_driver, sizeof(SourceVolume*), nullptr, FILE_DEVICE_DISK, 0, FALSE, &m_filter) !=
        STATUS_SUCCESS) {
      KeBugCheck(0x7D);
    }
    *static_cast<SourceVolume**>(m_filter->DeviceExtension) = this;
    IoAttachDeviceToDeviceStackSafe(m_filter, lower, &m_lower);
    m_filter->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  ~SourceVolume() override {
    IoDetachDevice(m_lower);
    IoDeleteDevice(m_filter);
    ObDereferenceObject(m_driver);
  }
  SourceVolume(const SourceVolume&) = delete;
  SourceVolume& operator=(const SourceVolume&) = delete;

  PDEVICE_OBJECT FilterDevice() override { return m_filter; }
  bool HasLowerDevice() override { return m_hasLower; }
  NTSTATUS ForwardWithContext(PIRP request, CContextItem* context) override {
    ++Forwards;
    IoCopyCurrentIrpStackLocationToNext(request);
    IoSetCompletionRoutine(request, &Forwarded, context, TRUE, TRUE, TRUE);
    return IoCallDriver(m_lower, request);
  }
  void RegisterCacheRead(CFileEntry*, ULONG bytes) override {
    ++CacheReads;
    CacheBytes += bytes;
  }

  PDEVICE_OBJECT LowerDevice() override { return m_hasLower ? m_lower : nullptr; }
  CStressLevel& Stress() override { return m_stress; }
  USHORT SectorSize() override { return 512; }

  PDEVICE_OBJECT Lower() const { return m_lower; }
  void Detach() { m_hasLower = false; }

  std::function<NTSTATUS(PIRP)> OnRead, OnWrite;
  std::atomic<int> Forwards{0};
  std::atomic<int> CacheReads{0};
  std::atomic<ULONG> CacheBytes{0};

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* self = *static_cast<SourceVolume**>(device->DeviceExtension);
    return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ ? self->OnRead(irp) : self->OnWrite(irp);
  }
  static NTSTATUS Forwarded(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    static_cast<CContextItem*>(context)->Release();
    return STATUS_SUCCESS;
  }

  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_filter = nullptr;
  PDEVICE_OBJECT m_lower = nullptr;
  bool m_hasLower = true;
  CStressLevel m_stress;
};

// One request of an application through the filter: a non-cached read or write of `file`.
struct CallerIo {
  std::vector<BYTE> Buffer;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
  NTSTATUS Returned = 0;

  CallerIo(UCHAR major, PDEVICE_OBJECT device, PFILE_OBJECT file, LONGLONG offset, std::vector<BYTE> buffer)
      : Buffer(std::move(buffer)) {
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, Buffer.data(), static_cast<ULONG>(Buffer.size()), &at,
                                            &Done, &Iosb);
    irp->Flags |= IRP_NOCACHE;
    irp->RequestorMode = UserMode;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    Returned = IoCallDriver(device, irp);
  }
  bool Finished() { return KeReadStateEvent(&Done) != 0; }
};

}  // namespace zv::test
