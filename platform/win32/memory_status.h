// The machine's physical memory as the windows weigh a memory cache against it.
#pragma once

#include "platform/base/win_types.h"

struct MEMORYSTATUSEX {
  DWORD dwLength;  // sizeof(MEMORYSTATUSEX), set by the caller
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};

// Total physical memory is MemTotal and available physical memory MemAvailable of /proc/meminfo; the page
// file and virtual figures are the swap's and the physical ones.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer);
