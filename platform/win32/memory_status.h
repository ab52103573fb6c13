// GlobalMemoryStatusEx: the machine's memory, from the kernel's own figures.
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

// Fails with ERROR_INVALID_PARAMETER when dwLength is not the record's size.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer);
