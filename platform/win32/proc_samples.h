// Raw samples of the kernel's counters behind the performance counters: processor times from <proc>/stat,
// disk queue times from <proc>/diskstats, the time base from <proc>/uptime. <proc> is /proc unless a test
// installed a folder of fixture files.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <string>

namespace zv::win32 {

// The "cpu" line of stat, in clock ticks: idle counts I/O wait as idle; total leaves out the guest times,
// which the user times already hold.
struct ProcessorTimes {
  ULONGLONG Idle = 0;
  ULONGLONG Total = 0;
};
std::optional<ProcessorTimes> ReadProcessorTimes();

// The weighted milliseconds in queue (requests in flight times time) summed over the whole physical disks of
// diskstats, taken with the uptime in milliseconds. Partitions, loop, RAM, zram, device-mapper, md, optical,
// floppy and network block devices are left out.
struct DiskTimes {
  ULONGLONG QueueMs = 0;
  ULONGLONG UptimeMs = 0;
};
std::optional<DiskTimes> ReadDiskTimes();

std::string ProcFolder();

class ScopedProcFolder {
 public:
  explicit ScopedProcFolder(std::string folder);
  ~ScopedProcFolder();
  ScopedProcFolder(const ScopedProcFolder&) = delete;
  ScopedProcFolder& operator=(const ScopedProcFolder&) = delete;

 private:
  std::string m_previous;
};

}  // namespace zv::win32
