/*
 * Simulates a disk held in memory, with adjustable timing and injected results. Reads and writes
 * reach Accept through the driver's dispatch table; it logs the request and works out its start
 * and finish times. In synchronous mode the request is served and completed at once, otherwise a
 * timer's DPC does both at the finish time. One mutex guards the data, the log, the injections and
 * the pending list, and it is released before a request is completed.
 */
#include "platform/nt/fake_lower_device.h"

#include <algorithm>
#include <cstring>

#include "platform/nt/bugcheck.h"
#include "platform/nt/clock.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"

namespace zvnt {

// Lives on the heap because the timer and DPC are used by address until the DPC has run or the
// timer is cancelled.
struct FakeLowerDevice::Pending {
  FakeLowerDevice* Owner;
  PIRP Irp;
  size_t Index;
  KTIMER Timer;
  KDPC Dpc;
};

FakeLowerDevice::FakeLowerDevice(std::vector<BYTE> data, USHORT sectorSize) : m_data(std::move(data)) {
  m_driver = CreateDriverObject(u"\\Driver\\FakeDisk");
  if (m_driver == nullptr) KeBugCheckEx(0x7D /* INSTALL_MORE_MEMORY */, 0, 0, 0, 0);
  m_driver->MajorFunction[IRP_MJ_READ] = &Dispatch;
  m_driver->MajorFunction[IRP_MJ_WRITE] = &Dispatch;
  m_driver->MajorFunction[IRP_MJ_CREATE] = &Succeed;
  m_driver->MajorFunction[IRP_MJ_CLEANUP] = &Succeed;
  m_driver->MajorFunction[IRP_MJ_CLOSE] = &Succeed;
  if (IoCreateDevice(m_driver, sizeof(FakeLowerDevice*), nullptr, FILE_DEVICE_DISK, 0, FALSE, &m_device) !=
      STATUS_SUCCESS) {
    KeBugCheckEx(0x7D /* INSTALL_MORE_MEMORY */, 0, 0, 0, 0);
  }
  *static_cast<FakeLowerDevice**>(m_device->DeviceExtension) = this;
  m_device->SectorSize = sectorSize;
  m_device->Flags |= DO_DIRECT_IO;
  m_device->Flags &= ~DO_DEVICE_INITIALIZING;
  m_busyUntil = CurrentClock().InterruptTime();
}

FakeLowerDevice::~FakeLowerDevice() {
  std::vector<std::unique_ptr<Pending>> cancelled;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      // A successful cancel means the DPC will not run, so the request is completed here.
      // Otherwise the timer has fired and the entry is left to TimerDpc.
      if (KeCancelTimer(&(*it)->Timer)) {
        cancelled.push_back(std::move(*it));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Done without m_lock, because completing a request can run code that calls back into this
  // device.
  for (auto& p : cancelled) {
    p->Irp->IoStatus.Status = STATUS_CANCELLED;
    p->Irp->IoStatus.Information = 0;
    IoCompleteRequest(p->Irp, IO_NO_INCREMENT);
  }
  KeFlushQueuedDpcs();  // a timer that had already fired finishes its request first
  IoDeleteDevice(m_device);
  ObDereferenceObject(m_driver);
}

void FakeLowerDevice::SetCompletion(Completion completion) {
  std::lock_guard<std::mutex> g(m_lock);
  m_completion = completion;
}

// Latency is in 100-nanosecond units, and a rate of 0 makes transfers take no time. Requests
// already accepted keep their finish times.
void FakeLowerDevice::SetTiming(LONGLONG latency, ULONGLONG bytesPerSecond) {
  std::lock_guard<std::mutex> g(m_lock);
  m_latency = latency;
  m_bytesPerSecond = bytesPerSecond;
}

// nth counts requests as they are served, starting after this call: 1 hits the next one served.
void FakeLowerDevice::InjectResult(ULONG nth, NTSTATUS status, ULONG maxBytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_injected.push_back({nth, status, maxBytes});
}

std::vector<BYTE> FakeLowerDevice::Data() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_data;
}

std::vector<FakeLowerDevice::Request> FakeLowerDevice::Requests() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

ULONG FakeLowerDevice::PendingCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<ULONG>(m_pending.size());
}

LONGLONG FakeLowerDevice::BusyUntil() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_busyUntil;
}

NTSTATUS FakeLowerDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  return (*static_cast<FakeLowerDevice**>(device->DeviceExtension))->Accept(irp);
}

NTSTATUS FakeLowerDevice::Succeed(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS FakeLowerDevice::Accept(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Clock& clock = CurrentClock();
  std::unique_lock<std::mutex> lk(m_lock);
  Request r{};
  r.MajorFunction = stack->MajorFunction;
  // Read and write parameters share one layout, so the Read fields serve for both.
  r.Offset = stack->Parameters.Read.ByteOffset.QuadPart;
  r.Length = stack->Parameters.Read.Length;
  // Requests queue one behind another. With latency 500 and 4096 bytes at 40,960,000 bytes per
  // second, the transfer is 1000 units: a start at 2000 finishes at 3500, and a request arriving
  // at 2100 starts at 3500.
  r.Start = std::max(clock.InterruptTime(), m_busyUntil);
  LONGLONG transfer = m_bytesPerSecond == 0 ? 0 : static_cast<LONGLONG>(ULONGLONG(r.Length) * 10'000'000ull / m_bytesPerSecond);
  r.Finish = r.Start + m_latency + transfer;
  m_busyUntil = r.Finish;
  size_t index = m_requests.size();
  m_requests.push_back(r);

  if (m_completion == Completion::Synchronous) {
    Serve(irp, index);
    lk.unlock();
    // Read before completion, after which the IRP may no longer exist.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  auto pending = std::make_unique<Pending>();
  Pending* p = pending.get();
  p->Owner = this;
  p->Irp = irp;
  p->Index = index;
  KeInitializeTimer(&p->Timer);
  KeInitializeDpc(&p->Dpc, &TimerDpc, p);
  // Listed and marked pending before the timer is set. m_lock is held until return, so TimerDpc
  // cannot serve the request before this is finished.
  m_pending.push_back(std::move(pending));
  IoMarkIrpPending(irp);
  LARGE_INTEGER due;
  due.QuadPart = r.Finish + (clock.SystemTime() - clock.InterruptTime());  // absolute: fires even if already past
  KeSetTimer(&p->Timer, due, &p->Dpc);
  return STATUS_PENDING;
}

// Needs m_lock held. An injected failure does not stop the transfer: up to maxBytes still move and
// are reported.
void FakeLowerDevice::Serve(PIRP irp, size_t index) {
  Request& r = m_requests[index];
  NTSTATUS status = STATUS_SUCCESS;
  ULONG limit = r.Length;
  for (auto it = m_injected.begin(); it != m_injected.end();) {
    // Each injection counts down on every request served. If several fall due together, the last
    // status and the smallest byte limit apply.
    if (--it->countdown == 0) {
      status = it->status;
      limit = std::min(limit, it->maxBytes);
      it = m_injected.erase(it);
    } else {
      ++it;
    }
  }
  auto* buffer = static_cast<BYTE*>(irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, 0)
                                                                : irp->UserBuffer);
  ULONG moved = 0;
  if (r.MajorFunction == IRP_MJ_READ) {
    if (r.Offset >= static_cast<LONGLONG>(m_data.size())) {
      if (NT_SUCCESS(status)) status = STATUS_END_OF_FILE;
    } else {
      // A read across the end is cut short: 200 bytes at offset 900 of 1000 move 100, and the
      // status is unchanged.
      moved = static_cast<ULONG>(std::min<ULONGLONG>(limit, m_data.size() - r.Offset));
      std::memcpy(buffer, m_data.data() + r.Offset, moved);
    }
  } else {
    moved = limit;
    // A write past the end grows the disk, and any gap before its offset reads as zeros.
    if (m_data.size() < static_cast<size_t>(r.Offset) + moved) m_data.resize(static_cast<size_t>(r.Offset) + moved);
    std::memcpy(m_data.data() + r.Offset, buffer, moved);
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = moved;
  r.Status = status;
  r.Information = moved;
  r.CompletionIrql = KeGetCurrentIrql();
}

void FakeLowerDevice::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* p = static_cast<Pending*>(context);
  FakeLowerDevice* self = p->Owner;
  // Copied out because erasing the list entry frees p, while the IRP is still to be completed
  // after the lock is released.
  PIRP irp = p->Irp;
  {
    std::lock_guard<std::mutex> g(self->m_lock);
    self->Serve(irp, p->Index);
    auto it = std::find_if(self->m_pending.begin(), self->m_pending.end(),
                           [p](const std::unique_ptr<Pending>& q) { return q.get() == p; });
    self->m_pending.erase(it);  // frees p
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace zvnt
