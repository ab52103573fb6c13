/*
 * Both constructors leave the child's id in m_pid, by fork for a function and by posix_spawn for a
 * program. Wait and Kill reap that child and set the id back to -1, so a positive id means a child
 * not yet reaped, and a further Kill does nothing.
 */
#include "testsupport/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace zvtest {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) _exit(body());
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change or go away before the
  // spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
}

ChildProcess::~ChildProcess() { Kill(); }

int ChildProcess::Wait(std::chrono::milliseconds bound) {
  if (m_pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once with 0 while the child runs, so the loop can check the deadline
    // between sleeps.
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) break;
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
      Kill();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The system may reuse a reaped id; clearing it keeps the destructor from killing a stranger.
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  int status = 0;
  waitpid(m_pid, &status, 0);  // a killed child ends at once
  m_pid = -1;
}

bool ReadByteWithin(int fd, std::chrono::milliseconds bound, char* byte) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
  char got;
  if (read(fd, &got, 1) != 1) return false;
  if (byte != nullptr) *byte = got;
  return true;
}

}  // namespace zvtest
