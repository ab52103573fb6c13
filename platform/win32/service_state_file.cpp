/*
 * Records who runs a service and in what state, and answers questions about it. The lock on the
 * pid file, not its existence or its text, decides whether a daemon lives. ServiceStateFile is the
 * daemon's end, replacing the state file and finally giving up the pid file; ReadServiceRunState
 * probes the lock and reads pid and state only when it is held. RemoveStalePidFile clears what a
 * dead daemon left, and TakeServicePidFile calls it before claiming the name with a link.
 */
#include "platform/win32/service_state_file.h"

#include "platform/base/utf.h"
#include "platform/base/zenvaro_root.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zv::win32 {

namespace {

// Appends the decimal digits of value at *at; the buffer has room for them.
void AppendNumber(char* buffer, size_t* at, unsigned long value) {
  // A 64-bit value has at most 20 digits.
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) buffer[(*at)++] = digits[--n];
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure too, or the loop could spin for ever.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Takes at most 63 bytes from the start of the file. An empty file and a failed read both give an
// empty string, which strtol turns into 0 and the sscanf for the state rejects.
std::string ReadSmallFile(int fd) {
  char buffer[64];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Fed by fstat on an open descriptor, so the file judged is the very one that is read.
bool OwnedByCallerOrRoot(const struct stat& facts) {
  return S_ISREG(facts.st_mode) && (facts.st_uid == 0 || facts.st_uid == ::geteuid());
}

}  // namespace

std::string ServiceRunFolder() { return UnderZenvaroRoot("run/zenvaro"); }
std::string ServicePidPath(const std::u16string& name) { return ServiceRunFolder() + "/" + Utf16ToUtf8(name) + ".pid"; }
std::string ServiceStatePath(const std::u16string& name) {
  return ServiceRunFolder() + "/" + Utf16ToUtf8(name) + ".state";
}

ServiceStateFile::ServiceStateFile(const std::u16string& name, DWORD controlsAccepted, int pidFd)
    : m_statePath(ServiceStatePath(name)), m_pidPath(ServicePidPath(name)), m_controls(controlsAccepted),
      m_pidFd(pidFd) {}

bool ServiceStateFile::Write(DWORD state) noexcept {
  char temp[4096];
  size_t at = m_statePath.size();
  // Leaves room for the dot, the thread id and the terminator. A path that is too long fails here
  // and is not cut short.
  if (at + 32 > sizeof temp) return false;
  std::memcpy(temp, m_statePath.c_str(), at);
  temp[at++] = '.';
  AppendNumber(temp, &at, static_cast<unsigned long>(::gettid()));
  temp[at] = '\0';
  // State 4 with controls 5 becomes "4 5" and a newline. Two 32-bit numbers take at most 20
  // digits, so 22 bytes are enough.
  char text[32];
  size_t length = 0;
  AppendNumber(text, &length, state);
  text[length++] = ' ';
  AppendNumber(text, &length, m_controls);
  text[length++] = '\n';
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text, length);
  ::close(fd);
  // rename swaps the name in one step; a reader that has the old file open goes on reading the old
  // text.
  if (written && ::rename(temp, m_statePath.c_str()) == 0) return true;
  ::unlink(temp);
  return false;
}

// The name is removed while the lock is still held. After the close another daemon may link its
// own pid file there, and a later unlink would remove that one. Setting -1 makes a second call do
// nothing.
void ServiceStateFile::Release() noexcept {
  if (m_pidFd < 0) return;
  ::unlink(m_pidPath.c_str());
  ::close(m_pidFd);
  m_pidFd = -1;
}

DWORD ReadServiceRunState(const std::u16string& name, ServiceRunState* state) {
  *state = ServiceRunState{};
  const int fd = ::open(ServicePidPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // No pid file means a stopped service, which is an answer and not an error.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !OwnedByCallerOrRoot(facts)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // A shared lock is refused only while the daemon holds its exclusive one.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  const std::string pidText = held ? ReadSmallFile(fd) : std::string();
  ::close(fd);
  if (!held) return ERROR_SUCCESS;
  state->running = true;
  state->pid = static_cast<pid_t>(std::strtol(pidText.c_str(), nullptr, 10));
  // A daemon holds the lock before it has written any state, so a missing, foreign or unreadable
  // state file leaves the service as starting.
  state->state = SERVICE_START_PENDING;
  const int stateFd = ::open(ServiceStatePath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (stateFd >= 0) {
    if (::fstat(stateFd, &facts) == 0 && OwnedByCallerOrRoot(facts)) {
      unsigned long reported = 0;
      unsigned long controls = 0;
      // Both numbers must parse and the state must lie between 1 and SERVICE_PAUSED; otherwise
      // neither is used.
      if (std::sscanf(ReadSmallFile(stateFd).c_str(), "%lu %lu", &reported, &controls) == 2 && reported >= 1 &&
          reported <= SERVICE_PAUSED) {
        state->state = static_cast<DWORD>(reported);
        state->controls = static_cast<DWORD>(controls);
      }
    }
    ::close(stateFd);
  }
  return ERROR_SUCCESS;
}

void RemoveStalePidFile(const std::u16string& name) {
  const std::string path = ServicePidPath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  struct stat named {};
  // Between open and flock the name may have passed to a new daemon's file. Equal inode and device
  // show that the path still names the file locked here; without this test the unlink could hit
  // the new one.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
      held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
    ::unlink(path.c_str());
    ::unlink(ServiceStatePath(name).c_str());
  }
  ::close(fd);
}

int TakeServicePidFile(const std::u16string& name, std::string* error, bool* runsAlready) {
  if (runsAlready) *runsAlready = false;
  std::error_code ec;
  std::filesystem::create_directories(ServiceRunFolder(), ec);
  RemoveStalePidFile(name);
  const std::string path = ServicePidPath(name);
  const std::string own = path + "." + std::to_string(::getpid());
  const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Building the message may change errno, so it is kept and put back for the caller.
    const int openError = errno;
    *error = "cannot create " + own + ": " + std::strerror(openError);
    errno = openError;
    return -1;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                     ::link(own.c_str(), path.c_str()) == 0;
  const int takeError = errno;
  ::unlink(own.c_str());
  if (taken) return fd;
  ::close(fd);
  ServiceRunState running;
  // EEXIST alone proves no live holder, since that process may have ended in the meantime. The
  // lock is asked again, and *runsAlready is set only if it is still held.
  const bool held = takeError == EEXIST && ReadServiceRunState(name, &running) == 0 && running.running;
  if (runsAlready) *runsAlready = held;
  *error = held ? Utf16ToUtf8(name) + " runs already on this root (pid " + std::to_string(running.pid) + ", " + path +
                      ")"
                : "cannot take " + path + ": " + std::strerror(takeError);
  // Set last, because the calls and string work above may overwrite it.
  errno = takeError;
  return -1;
}

}  // namespace zv::win32
