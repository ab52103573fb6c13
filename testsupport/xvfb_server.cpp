/*
 * Looks for Xvfb on the search path, runs it with a pipe on which it reports its display number,
 * and ends it again. Start blocks until the number arrives or the wait fails. It overwrites m_pid,
 * so a running server must be stopped first; a zero m_pid means there is no child, and Stop then
 * does nothing.
 */
#include "testsupport/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zvtest {

namespace {

// A server reports itself ready only once its keyboard maps are compiled: seconds on a loaded machine.
constexpr int kStartMillis = 60000;
constexpr int kWaitMillis = 10000;

}  // namespace

std::optional<std::string> FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    // A missing colon is clamped to the length, so the last folder is tried too: for "/a:/b" start
    // goes 0, 3, 6, and 6 ends the loop.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string Xvfb::Start(const std::string& program) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  constexpr int kReadyFd = 3;
  const std::string readyFd = std::to_string(kReadyFd);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-displayfd"),
                  const_cast<char*>(readyFd.c_str()), const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The pipe's own descriptors close on exec; the duplicate on descriptor 3 does not carry that
  // flag and reaches the server.
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  // A failed spawn leaves the pid unspecified; zero keeps the read loop and Stop from using it.
  if (rc != 0) m_pid = 0;
  // The server writes its display number and a newline once it is ready.
  std::string number;
  char c = 0;
  pollfd readable{ready[0], POLLIN, 0};
  // The time limit applies to each byte, not to the whole number. With the parent's write end
  // closed, a server that exits early gives end of file here instead of a full wait.
  while (m_pid > 0 && number.size() < 8 && ::poll(&readable, 1, kStartMillis) == 1 && ::read(ready[0], &c, 1) == 1 &&
         c != '\n')
    number += c;
  ::close(ready[0]);
  if (c != '\n' || number.empty()) {
    Stop();
    return {};
  }
  return ":" + number;
}

void Xvfb::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  for (int waited = 0; waited < kWaitMillis && ::waitpid(m_pid, nullptr, WNOHANG) == 0; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A child already reaped by the loop makes this call return -1, so only a server that outlived
  // the wait is killed.
  if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  m_pid = 0;
}

}  // namespace zvtest
