#include "platform/win32/launched_process.h"

#include "platform/win32/proc_samples.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zv::win32 {

namespace {

// Debian 12's <sys/pidfd.h> declares these without C linkage; the system calls are used directly.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

std::optional<std::string> ReadProcFile(pid_t pid, const char* name) {
  std::ifstream in(ProcFolder() + "/" + std::to_string(pid) + "/" + name);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::unique_ptr<LaunchedProcess> LaunchedProcess::Start(const std::vector<std::string>& argv, int* error) {
  if (argv.empty()) {
    *error = EINVAL;
    return nullptr;
  }
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a failed exec as the result of posix_spawn itself.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, words.data(), environ);
  if (spawned != 0) {
    *error = spawned;
    return nullptr;
  }
  // The child is not reaped before we wait for it, so its id cannot have been taken by another process yet.
  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    *error = errno;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
  }
  return std::unique_ptr<LaunchedProcess>(new LaunchedProcess(pid, pidfd));
}

LaunchedProcess::~LaunchedProcess() {
  if (!WaitForEnd(0)) {
    Signal(SIGKILL);
    WaitForEnd(5000);
  }
  close(m_pidfd);
}

bool LaunchedProcess::WaitForEnd(DWORD ms) {
  if (m_reaped) return true;
  pollfd entry{m_pidfd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, static_cast<int>(ms));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED) < 0) {
    if (errno != EINTR) break;
  }
  m_reaped = true;
  return true;
}

void LaunchedProcess::Signal(int signal) {
  // A reaped process answers ESRCH; the pidfd never names another process.
  PidfdSendSignal(m_pidfd, signal);
}

std::optional<ProcessActivity> LaunchedProcess::Activity() const {
  if (m_reaped) return std::nullopt;
  const std::optional<std::string> stat = ReadProcFile(m_pid, "stat");
  const std::optional<std::string> io = ReadProcFile(m_pid, "io");
  if (!stat || !io) return std::nullopt;
  // The program's name may hold spaces and parentheses: the fields follow the last ")".
  const std::size_t end = stat->rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(end + 1));
  std::string state;
  fields >> state;
  std::string skip;
  for (int field = 4; field <= 13; ++field) fields >> skip;
  ULONGLONG user = 0;
  ULONGLONG system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  ProcessActivity activity;
  activity.CpuTicks = user + system;
  activity.Asleep = state == "S" || state == "I";
  std::istringstream lines(*io);
  std::string key;
  ULONGLONG value = 0;
  bool found = false;
  while (lines >> key >> value) {
    if (key == "syscr:") {
      activity.ReadOperations = value;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return activity;
}

}  // namespace zv::win32
