/*
 * Takes and releases the daemon's pid file through one descriptor, with -1 for none held.
 */
#include "platform/host/pid_file.h"

#include <unistd.h>

#include "platform/win32/service_state_file.h"

namespace zv {
namespace {

constexpr char16_t kName[] = u"Zenvar";

}  // namespace

std::string PidFile::Path() { return win32::ServicePidPath(kName); }

PidFile::~PidFile() { Release(); }

void PidFile::Release() {
  // The name is unlinked while the descriptor is still open, so the lock covers the removal.
  if (m_fd < 0) return;
  ::unlink(Path().c_str());
  ::close(m_fd);
  m_fd = -1;
}

bool PidFile::Take(std::string* error) {
  m_fd = win32::TakeServicePidFile(kName, error);
  return m_fd >= 0;
}

}  // namespace zv
