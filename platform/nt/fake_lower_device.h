// A deterministic disk-like device for tests: reads and writes are served from a byte array in memory, each
// request takes a programmable time on the current clock (a fixed latency plus its bytes at a fixed
// throughput, queued behind the requests before it), and completes either at once in the caller's thread or
// later, when the clock reaches its finishing time, from the DPC thread at DISPATCH_LEVEL. Chosen requests can
// fail or come up short.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/nt/io_manager.h"
#include "platform/nt/timer_dpc.h"

namespace zvnt {

class FakeLowerDevice {
 public:
  enum class Completion { Synchronous, Asynchronous };

  struct Request {
    UCHAR MajorFunction;
    LONGLONG Offset;
    ULONG Length;
    LONGLONG Start;   // interrupt time the device began on it
    LONGLONG Finish;  // interrupt time it is done
    NTSTATUS Status = STATUS_PENDING;  // until completed
    ULONG_PTR Information = 0;
    KIRQL CompletionIrql = 0;
  };

  explicit FakeLowerDevice(std::vector<BYTE> data, USHORT sectorSize = 512);
  // Requests still pending are completed with STATUS_CANCELLED.
  ~FakeLowerDevice();
  FakeLowerDevice(const FakeLowerDevice&) = delete;
  FakeLowerDevice& operator=(const FakeLowerDevice&) = delete;

  PDEVICE_OBJECT Device() const { return m_device; }

  void SetCompletion(Completion completion);
  // latency in 100 ns units per request; bytesPerSecond 0 moves data in no time.
  void SetTiming(LONGLONG latency, ULONGLONG bytesPerSecond);
  // The nth request from now (1 = the next) completes with `status` and moves at most `maxBytes`.
  void InjectResult(ULONG nth, NTSTATUS status, ULONG maxBytes);

  std::vector<BYTE> Data() const;
  std::vector<Request> Requests() const;
  ULONG PendingCount() const;
  // Interrupt time at which the device is done with everything it has accepted.
  LONGLONG BusyUntil() const;

 private:
  struct Pending;
  struct Injected {
    ULONG countdown;
    NTSTATUS status;
    ULONG maxBytes;
  };

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS Succeed(PDEVICE_OBJECT device, PIRP irp);
  static void TimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);

  NTSTATUS Accept(PIRP irp);
  // Moves the data and fills the packet's status; the lock is held.
  void Serve(PIRP irp, size_t index);

  mutable std::mutex m_lock;
  std::vector<BYTE> m_data;
  Completion m_completion = Completion::Synchronous;
  LONGLONG m_latency = 0;
  ULONGLONG m_bytesPerSecond = 0;
  LONGLONG m_busyUntil = 0;
  std::vector<Injected> m_injected;
  std::vector<Request> m_requests;
  std::vector<std::unique_ptr<Pending>> m_pending;
  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_device = nullptr;
};

}  // namespace zvnt
