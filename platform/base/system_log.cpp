#include "platform/base/system_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/base/unique_fd.h"
#include "platform/base/zenvaro_root.h"

namespace zv {

namespace {

constexpr char LOG_FOLDER[] = "var/log/zenvaro";

std::mutex g_socketLock;
std::string g_socketPath = "/dev/log";

std::string SyslogSocket() {
  std::lock_guard hold(g_socketLock);
  return g_socketPath;
}

// The name syslog(3) tags lines with.
const char* ProgramName() { return program_invocation_short_name; }

std::string TimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  return std::strftime(text, sizeof text, format, &local) ? text : "";
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One line to the syslog socket in syslog(3)'s own form; false when nothing listens there or it would wait.
bool SendToSyslog(const std::string& socketPath, int priority, std::string_view line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // A process cannot log as the kernel: syslog(3) gives facility 0 the user's.
  if ((priority & LOG_FACMASK) == 0) priority |= LOG_USER;
  std::string message = "<" + std::to_string(priority) + ">" + TimeText("%h %e %T") + " " + ProgramName() + "[" +
                        std::to_string(::getpid()) + "]: ";
  message.append(line);
  // Datagrams as syslog(3) sends them, or a stream where the daemon listens on one (a line ends with NUL).
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EPROTOTYPE) continue;
      return false;
    }
    if (type == SOCK_STREAM) message.push_back('\0');
    return SendAll(fd.get(), message);
  }
  return false;
}

const char* LevelWord(int priority) {
  static constexpr const char* WORDS[] = {"emergency", "alert", "critical", "error",
                                          "warning",   "notice", "info",    "debug"};
  return WORDS[LOG_PRI(priority)];
}

// Appends the line to the program's log file below the root, made 0640 (umask may take more), never through
// a symbolic link.
bool AppendToLogFile(int priority, std::string_view line) {
  std::error_code ignored;
  std::filesystem::create_directories(UnderZenvaroRoot("var/log"), ignored);
  const std::string folderPath = UnderZenvaroRoot(LOG_FOLDER);
  if (::mkdir(folderPath.c_str(), 0750) != 0 && errno != EEXIST) return false;
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return false;
  const std::string name = std::string(ProgramName()) + ".log";
  UniqueFd file(::openat(folder.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (file.get() < 0) return false;
  std::string text = TimeText("%Y-%m-%dT%H:%M:%S%z") + " " + ProgramName() + "[" + std::to_string(::getpid()) +
                     "] " + LevelWord(priority) + ": ";
  text.append(line);
  text.push_back('\n');
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteSystemLogLine(int priority, std::string_view line) {
  return SendToSyslog(SyslogSocket(), priority, line) || AppendToLogFile(priority, line);
}

std::string SystemLogFilePath() { return UnderZenvaroRoot(LOG_FOLDER) + "/" + ProgramName() + ".log"; }

std::string SetSyslogSocketForTests(std::string path) {
  std::lock_guard hold(g_socketLock);
  return std::exchange(g_socketPath, std::move(path));
}

}  // namespace zv
