#include "platform/win32/parent_process.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace zv {

namespace {

const pid_t g_parentAtStart = getppid();

}  // namespace

bool EndWithParentProcess(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
  // A parent that ended before the request leaves the process to another parent and sends nothing.
  return getppid() == parent;
}

pid_t ParentProcessAtStart() { return g_parentAtStart; }

}  // namespace zv
