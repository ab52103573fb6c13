#include "platform/win32/memory_status.h"

#include "platform/win32/error_codes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The kB figure of one /proc/meminfo field; false when it is missing.
bool MeminfoField(const char* text, const char* name, ULONGLONG& bytes) {
  const char* at = std::strstr(text, name);
  unsigned long long kb = 0;
  if (!at || std::sscanf(at + std::strlen(name), " %llu", &kb) != 1) return false;
  bytes = kb * 1024;
  return true;
}

}  // namespace

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* buffer) {
  if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (!file) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  char text[8192];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  ULONGLONG total = 0, available = 0, swapTotal = 0, swapFree = 0;
  if (!MeminfoField(text, "MemTotal:", total) || !MeminfoField(text, "MemAvailable:", available)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  MeminfoField(text, "SwapTotal:", swapTotal);
  MeminfoField(text, "SwapFree:", swapFree);
  buffer->ullTotalPhys = total;
  buffer->ullAvailPhys = available;
  buffer->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  buffer->ullTotalPageFile = total + swapTotal;
  buffer->ullAvailPageFile = available + swapFree;
  buffer->ullTotalVirtual = total;
  buffer->ullAvailVirtual = available;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}
