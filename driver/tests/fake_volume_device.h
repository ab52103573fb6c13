// A named volume device for tests of code that opens a volume by name and reads it. It answers opens, its size
// and sector size, and reads: each read takes a set time on the fake clock and reports its length up to the
// end of the volume; the bytes are not served. A read can be held inside the device until the test lets it go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/clock.h"
#include "platform/nt/device_object.h"

namespace zv::test {

class FakeVolumeDevice {
 public:
  struct Read {
    LONGLONG Offset;
    ULONG Length;
  };

  FakeVolumeDevice(std::u16string_view name, ULONGLONG size, ULONG sectorSize, zvnt::FakeClock& clock);
  ~FakeVolumeDevice();
  FakeVolumeDevice(const FakeVolumeDevice&) = delete;
  FakeVolumeDevice& operator=(const FakeVolumeDevice&) = delete;

  PDEVICE_OBJECT Device() const { return m_device; }
  // A read takes perRead + perSector × its sectors, in 100-ns units.
  void SetLatency(LONGLONG perRead, LONGLONG perSector);
  void FailSizeQuery(NTSTATUS status);
  // The nth read from now (1: the next) waits in the device until Resume.
  void HoldRead(ULONG n);
  // False when no read arrived at the hold within `limitMs` of real time.
  bool WaitUntilHeld(ULONG limitMs = 10'000);
  void Resume();

  std::vector<Read> Reads() const;
  ULONG Opens() const;

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS Serve(PIRP irp);
  void WaitIfHeld(std::unique_lock<std::mutex>& lk);

  zvnt::FakeClock& m_clock;
  ULONGLONG m_size;
  ULONG m_sectorSize;
  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_device = nullptr;

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  LONGLONG m_perRead = 0;
  LONGLONG m_perSector = 0;
  NTSTATUS m_sizeStatus = STATUS_SUCCESS;
  ULONG m_holdAt = 0;  // reads to go until the held one; 0: none
  bool m_held = false;
  std::vector<Read> m_reads;
  ULONG m_opens = 0;
};

}  // namespace zv::test
