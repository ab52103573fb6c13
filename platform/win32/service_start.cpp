/*
 * Starts an installed service as a detached daemon and waits for it to report that it runs.
 * StartInstalledService builds the arguments, environment and paths in a Launch while allocation
 * is still allowed; then, under a lock file per service, it clears a stale pid file, checks that
 * no daemon holds the name and calls Spawn. Spawn forks twice, and the grandchild takes the pid
 * file and executes the program. One pipe brings back either an error number or, by closing at
 * exec, success. The locked pid descriptor stays open across the exec, so the lock passes on to
 * the service program, which finds its number in ZV_SERVICE_PID_FD.
 */
#include "platform/base/utf.h"
#include "platform/win32/command_line_words.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zv::win32 {

namespace {

// Starts of one service take turns, so that a stale pid file is never removed under a daemon just started.
class StartLock {
 public:
  StartLock(const std::u16string& name, DWORD timeoutMs) {
    m_fd = ::open((ServiceRunFolder() + "/" + Utf16ToUtf8(name) + ".lock").c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      m_error = Win32ErrorFromErrno(errno);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // flock has no timeout of its own, so it is polled every 10 ms. The lock is tried before the
    // clock is looked at, so a free lock is taken however short the timeout.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        m_error = ERROR_SERVICE_REQUEST_TIMEOUT;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = ERROR_SUCCESS;
  }
  ~StartLock() {
    // The lock file stays on disk, so that later starters lock the same inode. Forked children
    // share this open file description, and the lock is gone only when their copies are closed
    // too, at exec or exit.
    if (m_fd >= 0) ::close(m_fd);
  }
  DWORD error() const { return m_error; }

 private:
  int m_fd = -1;
  DWORD m_error = ERROR_GEN_FAILURE;
};

// Everything the daemon's side of the fork needs, made before it: after fork only system calls are made.
struct Launch {
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  char pidFdVariable[64] = "ZV_SERVICE_PID_FD=";  // the number is written in by the daemon
  std::string pidPath;
  char pidTempPath[4200] = {};
};

// Appends to the string already in the buffer without allocating, as it runs between fork and
// exec. Digits come out lowest first and are copied back in reverse: 407 is gathered as 7, 0, 4.
// The do loop gives 0 its one digit.
void AppendDigits(char* buffer, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = std::strlen(buffer);
  while (n > 0) buffer[at++] = digits[--n];
  buffer[at] = '\0';
}

// An int is far smaller than PIPE_BUF, so the reader gets it whole.
void Report(int pipe, int error) {
  (void)!::write(pipe, &error, sizeof error);
}

// The daemon, in its own session: takes the pid file (made under a name of its own, locked, then linked into
// place, which fails when another daemon holds the name) and becomes the service program.
[[noreturn]] void BecomeDaemon(Launch& launch, int pipe) {
  const pid_t self = ::getpid();
  std::strcat(launch.pidTempPath, launch.pidPath.c_str());
  std::strcat(launch.pidTempPath, ".");
  AppendDigits(launch.pidTempPath, self);
  const int pidFd = ::open(launch.pidTempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (pidFd < 0) {
    Report(pipe, errno);
    ::_exit(127);
  }
  char pidText[24] = "";
  AppendDigits(pidText, self);
  std::strcat(pidText, "\n");
  // Lock and text come before the link, so the pid file never shows under its real name unlocked
  // or empty. link refuses an existing name, where rename would replace another daemon's file.
  const bool taken = ::flock(pidFd, LOCK_EX | LOCK_NB) == 0 &&
                     ::write(pidFd, pidText, std::strlen(pidText)) == static_cast<ssize_t>(std::strlen(pidText)) &&
                     ::link(launch.pidTempPath, launch.pidPath.c_str()) == 0;
  // Saved at once, since the unlink below may change errno.
  const int takeError = errno;
  ::unlink(launch.pidTempPath);
  if (!taken) {
    // No errno is negative, so -1 can stand for a name already taken; Spawn turns it into
    // ERROR_SERVICE_ALREADY_RUNNING.
    Report(pipe, takeError == EEXIST ? -1 : takeError);
    ::_exit(127);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  // Nothing of the starter's open files reaches the service but its pid file (and the report pipe until exec).
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for a kernel that refuses the call above. Descriptors are marked, not closed, so
    // that the pipe can still carry the error of a failed exec.
    for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::fcntl(pidFd, F_SETFD, 0);
  // envp already points at this buffer, so the number lands in the environment in place, for
  // example ZV_SERVICE_PID_FD=5.
  AppendDigits(launch.pidFdVariable, pidFd);
  (void)!::chdir("/");
  ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
  // Reached only when exec failed. The error goes out before unlink can change errno, and the pid
  // file is removed so that the name is free for the next start.
  Report(pipe, errno);
  ::unlink(launch.pidPath.c_str());
  ::_exit(127);
}

// Returns once the daemon has become the service program or failed to; it does not wait for the
// service to be ready.
DWORD Spawn(Launch& launch) {
  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipes[0]);
    ::setsid();
    // The middle process leads the new session and exits at once. The daemon is therefore no
    // session leader, cannot gain a controlling terminal by opening one, and is not the starter's
    // child to reap.
    const pid_t daemon = ::fork();
    if (daemon == 0) BecomeDaemon(launch, pipes[1]);
    if (daemon < 0) Report(pipes[1], errno);
    ::_exit(0);
  }
  ::close(pipes[1]);
  if (child < 0) {
    ::close(pipes[0]);
    return Win32ErrorFromErrno(errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes at the daemon's exec, or carries the error that stopped it.
  int error = 0;
  // The parent's own write end is closed by now, or the pipe could never hang up. poll reports a
  // hangup although only POLLIN is asked for, and read then returns 0.
  pollfd wait{pipes[0], POLLIN, 0};
  ssize_t got = 0;
  if (::poll(&wait, 1, static_cast<int>(kDefaultServiceWaitMs)) == 1) got = ::read(pipes[0], &error, sizeof error);
  ::close(pipes[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    return error == -1 ? ERROR_SERVICE_ALREADY_RUNNING : Win32ErrorFromErrno(error);
  }
  return got == 0 ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

void PrepareLaunch(const std::u16string& name, const std::vector<std::u16string>& words, Launch* launch) {
  for (const std::u16string& word : words) launch->words.push_back(Utf16ToUtf8(word));
  // Pointers are taken only after all words are in place, because a growing vector moves its
  // strings. For the same reason the Launch must not be copied or changed once it is prepared.
  for (std::string& word : launch->words) launch->argv.push_back(word.data());
  launch->argv.push_back(nullptr);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // Drops the starter's own service variables, so that a service which starts another does not
    // pass on its name or pid descriptor. 11 is the length of the prefix.
    if (std::strncmp(*variable, "ZV_SERVICE_", 11) != 0) launch->environment.emplace_back(*variable);
  }
  launch->environment.push_back("ZV_SERVICE_NAME=" + Utf16ToUtf8(name));
  for (std::string& variable : launch->environment) launch->envp.push_back(variable.data());
  launch->envp.push_back(launch->pidFdVariable);
  launch->envp.push_back(nullptr);
  launch->pidPath = ServicePidPath(name);
}

}  // namespace

// timeoutMs limits the wait for the lock and then, counted afresh, the wait for the running state.
// For the lock, 0 means the default wait.
DWORD StartInstalledService(const std::u16string& name, DWORD timeoutMs) {
  ServiceConfig config;
  DWORD error = ReadServiceConfig(name, &config);
  if (error != ERROR_SUCCESS) return error;
  const std::vector<std::u16string> words = SplitCommandLine(config.commandLine);
  // Also guarantees that argv[0] exists for the exec.
  if (words.empty()) return ERROR_FILE_NOT_FOUND;
  std::error_code ignored;
  // A failure needs no handling here: without the folder, StartLock cannot create its file and
  // reports the error.
  std::filesystem::create_directories(ServiceRunFolder(), ignored);
  Launch launch;
  PrepareLaunch(name, words, &launch);
  // The daemon appends to the path with strcat, which checks no bounds, so the room is checked
  // before the fork. The 32 bytes cover the dot, the pid's digits and the terminator; the longest
  // path let through has 4168 bytes.
  if (launch.pidPath.size() + 32 > sizeof launch.pidTempPath) return ERROR_FILENAME_EXCED_RANGE;
  {
    StartLock lock(name, timeoutMs != 0 ? timeoutMs : kDefaultServiceWaitMs);
    if (lock.error() != ERROR_SUCCESS) return lock.error();
    // Must come before Spawn, as the file of a dead daemon would make the new daemon's link fail
    // with EEXIST.
    RemoveStalePidFile(name);
    ServiceRunState state;
    error = ReadServiceRunState(name, &state);
    if (error != ERROR_SUCCESS) return error;
    if (state.running) return ERROR_SERVICE_ALREADY_RUNNING;
    ::unlink(ServiceStatePath(name).c_str());
    // The state file of an earlier run is gone by now; otherwise its last state could be taken for
    // the new daemon's.
    error = Spawn(launch);
    if (error != ERROR_SUCCESS) return error;
  }
  // The start lock is already released, so other starters are not held up by a slow service; they
  // find the pid file held.
  return WaitForServiceState(name, SERVICE_RUNNING, timeoutMs);
}

}  // namespace zv::win32
