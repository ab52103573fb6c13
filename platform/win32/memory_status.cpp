/*
 * Fills the caller's record from one sysinfo call, scaling the kernel's counts to bytes.
 */
#include "platform/win32/memory_status.h"

#include <sys/sysinfo.h>

#include <cerrno>

#include "platform/win32/error_codes.h"

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer) {
  if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  // The counts are in units of mem_unit bytes; a unit of 0 is taken as 1, so the figures are not
  // wiped out.
  const ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
  buffer->ullTotalPhys = ULONGLONG{info.totalram} * unit;
  buffer->ullAvailPhys = ULONGLONG{info.freeram + info.bufferram} * unit;
  buffer->ullTotalPageFile = ULONGLONG{info.totalram + info.totalswap} * unit;
  buffer->ullAvailPageFile = ULONGLONG{info.freeram + info.freeswap} * unit;
  buffer->ullTotalVirtual = 0;  // no caller asks for the address space
  buffer->ullAvailVirtual = 0;
  buffer->ullAvailExtendedVirtual = 0;
  // The share in use, in percent: 2 GiB available of 8 GiB gives 100 - 25 = 75. A total of 0 would
  // divide by zero.
  buffer->dwMemoryLoad = buffer->ullTotalPhys
                             ? static_cast<DWORD>(100 - buffer->ullAvailPhys * 100 / buffer->ullTotalPhys)
                             : 0;
  return TRUE;
}
