#include "platform/host/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/win32/service_state_file.h"

namespace zv {
namespace {

constexpr char16_t kName[] = u"Zenvar";

}  // namespace

std::string PidFile::Path() { return win32::ServicePidPath(kName); }

PidFile::~PidFile() { Release(); }

void PidFile::Release() {
  if (m_fd < 0) return;
  ::unlink(Path().c_str());
  ::close(m_fd);
  m_fd = -1;
}

bool PidFile::Take(std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(win32::ServiceRunFolder(), ec);
  win32::RemoveStalePidFile(kName);
  const std::string path = Path();
  const std::string own = path + "." + std::to_string(::getpid());
  const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + own + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     ::link(own.c_str(), path.c_str()) == 0;
  const int takeError = errno;
  ::unlink(own.c_str());
  if (!taken) {
    ::close(fd);
    win32::ServiceRunState running;
    *error = takeError == EEXIST && win32::ReadServiceRunState(kName, &running) == 0 && running.running
                 ? "Zenvar runs already on this root (pid " + std::to_string(running.pid) + ", " + path + ")"
                 : "cannot take " + path + ": " + std::strerror(takeError);
    return false;
  }
  m_fd = fd;
  return true;
}

}  // namespace zv
