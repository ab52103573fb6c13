/*
 * Maps two Win32 priorities to a nice value and sets that on the calling thread, then sets the
 * matching I/O priority. The handle is only compared with the pseudo handle, never looked up.
 */
#include "platform/win32/thread_priority.h"

#include "platform/win32/error_codes.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// The kernel's I/O priority encoding (linux/ioprio.h).
constexpr int kIoprioWhoProcess = 1;  // a pid or, for one thread, its tid
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(~std::uintptr_t(1));  // -2, as the system has it

BOOL Failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread != kCurrentThread) return Failed(ERROR_INVALID_HANDLE);
  int nice = 0;
  switch (priority) {
    case THREAD_PRIORITY_BELOW_NORMAL: nice = 5; break;
    case THREAD_PRIORITY_NORMAL: nice = 0; break;
    default: return Failed(ERROR_INVALID_PARAMETER);
  }
  // Linux keeps a nice value for each thread, so the tid, not the pid, limits the change to the
  // caller.
  const pid_t self = ::gettid();
  // Going back from nice 5 to 0 raises the priority, which the kernel may refuse to an
  // unprivileged thread.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(self), nice) != 0) return Failed(Win32ErrorFromErrno(errno));
  // The class sits above bit 13 and the level below it: nice 0 gives level 4, nice 5 gives level
  // 5.
  const int ioPriority = (kIoprioClassBestEffort << kIoprioClassShift) | ((nice + 20) / 5);
  if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, self, ioPriority) != 0) return Failed(Win32ErrorFromErrno(errno));
  return TRUE;
}
