/*
 * Maps process and thread numbers, sleeping and tick counts onto Linux calls; the three tick
 * functions share one reading of the boot clock.
 */
#include "platform/win32/process_api.h"

#include "platform/win32/sync_api.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // Never returns; the sleep is renewed daily.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

ULONGLONG TickCount64() { return GetTickCount64(); }

// Keeps the low 32 bits, so 4294967296 ms reads as 0.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
