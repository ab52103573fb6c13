// A second process for tests: a function run in a forked child, or a helper program started with arguments
// and the test's environment. The forked child leaves with _exit and the function's result, so it never
// returns into the test framework; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zvtest {

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body);
  // started() is false when the program could not be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }
  // The child's exit code; -1 when it was killed, died by a signal or did not end within the bound (then
  // it is killed).
  int Wait(std::chrono::milliseconds bound = std::chrono::minutes(2));
  void Kill();

 private:
  pid_t m_pid = -1;
};

// Waits up to the bound for one byte on the descriptor, and puts it in *byte when given; false on timeout, end of
// file or error.
bool ReadByteWithin(int fd, std::chrono::milliseconds bound, char* byte = nullptr);

}  // namespace zvtest
