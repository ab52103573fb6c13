/*
 * Starts a command found through PATH, without a shell, and polls for its end, so that a command
 * that hangs cannot hold the caller much past the limit.
 */
#include "platform/win32/system_restart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zv::win32 {

std::vector<std::string> SystemRestartCommand() { return {"systemctl", "reboot"}; }

bool RunSystemCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    // Checked after waitpid, so even a limit of zero looks at the child once. A command still
    // running at the deadline is not killed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zv::win32
