// The system log: a line goes to the syslog socket when something listens there, else to the program's file
// below the root. The socket is one the test makes in its own root, never the machine's /dev/log.
#include "platform/base/system_log.h"
#include "platform/base/unique_fd.h"
#include "testsupport/file_text.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using zvtest::FileText;

namespace {

// A socket of the given type bound at the path, listening when it is a stream; the caller owns it.
int BoundSocket(const std::string& path, int type) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below takes the closing NUL too, so the path must be shorter than sun_path.
  EXPECT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (type == SOCK_STREAM) {
    // Connecting to a stream socket is refused until it listens; the backlog then lets the logger
    // connect and send before the test accepts.
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// What one receive brings within a bound; "" when nothing came.
std::string Received(int fd) {
  // The wait ends after ten seconds, so a lost line fails the test and does not hang it.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return "";
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// Points the logger at a socket path below the test's own root and puts the previous path back
// afterwards, because that path is shared by the whole process.
class SystemLogTest : public ::testing::Test {
 protected:
  SystemLogTest() : m_previousSocket(zv::SetSyslogSocketForTests(SocketPath())) {}
  ~SystemLogTest() override { zv::SetSyslogSocketForTests(m_previousSocket); }

  std::string SocketPath() const { return m_root.path() + "/log.sock"; }

  // Must stay declared before m_previousSocket, whose initializer calls SocketPath() and so reads
  // m_root.
  zvtest::PrivateRoot m_root;
  std::string m_previousSocket;
};

TEST_F(SystemLogTest, WithoutASyslogThatListensLinesAreAppendedToTheProgramsFileBelowTheRoot) {
  const std::string file = zv::SystemLogFilePath();
  EXPECT_EQ(file, m_root.path() + "/var/log/zenvaro/" + program_invocation_short_name + ".log");
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // In the second case the descriptor closes at once but the socket's name stays, so connecting
  // finds nobody behind it.
  const Case cases[] = {
      {"nothing at the socket's path", [] {}},
      {"a socket nobody listens on", [&] { zv::UniqueFd gone(BoundSocket(SocketPath(), SOCK_DGRAM)); }},
      {"a plain file at the socket's path", [&] { std::ofstream(SocketPath()) << "x"; }},
  };
  for (const Case& c : cases) {
    c.make();
    EXPECT_TRUE(zv::WriteSystemLogLine(LOG_DAEMON | LOG_ERR, "ZENVAROSVC: the first line")) << c.what;
    // The level word leaves the facility out, so a kernel priority still reads "warning" in the
    // file.
    EXPECT_TRUE(zv::WriteSystemLogLine(LOG_KERN | LOG_WARNING, "Zenvar: the second line")) << c.what;
    const std::string text = FileText(file);
    const auto first = text.find(" error: ZENVAROSVC: the first line\n");
    const auto second = text.find(" warning: Zenvar: the second line\n");
    EXPECT_NE(first, std::string::npos) << c.what << ": " << text;
    EXPECT_NE(second, std::string::npos) << c.what << ": " << text;
    EXPECT_LT(first, second) << c.what;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Mask 0137 covers the owner's execute bit, the group's write and execute bits and everything
    // for others. Mode 0640 passes, and so does a stricter one left by the umask.
    EXPECT_EQ(st.st_mode & 0137, 0u) << c.what << ": others may read it or the group write it";
    // Lines left from one case would satisfy the searches of the next, since the file is appended
    // to.
    std::filesystem::remove(file);
    // The socket's name outlives its descriptor and would keep the third case from making a plain
    // file there.
    std::filesystem::remove(SocketPath());
  }
}

TEST_F(SystemLogTest, ASyslogThatListensGetsTheLineAndNoFileIsMade) {
  struct Case {
    int type;
    int priority;
    const char* head;  // syslog's priority field; a process never logs as the kernel
  };
  // The head is facility plus level: daemon 24 + error 3 = 27 and daemon 24 + info 6 = 30. Kernel
  // is facility 0 and is replaced by user, so 8 + warning 4 = 12.
  for (const Case& c : {Case{SOCK_DGRAM, LOG_DAEMON | LOG_ERR, "<27>"}, Case{SOCK_DGRAM, LOG_KERN | LOG_WARNING, "<12>"},
                        Case{SOCK_STREAM, LOG_DAEMON | LOG_INFO, "<30>"}}) {
    zv::UniqueFd listener(BoundSocket(SocketPath(), c.type));
    // One thread is enough: the datagram, or the pending connection with its bytes, waits in the
    // kernel until it is received below.
    ASSERT_TRUE(zv::WriteSystemLogLine(c.priority, "ZENVAROSVC: heard"));
    std::string line;
    if (c.type == SOCK_STREAM) {
      zv::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      line = Received(peer.get());
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.back(), '\0') << "a stream line ends with NUL";
      // Without the NUL both socket types can be compared with the same tail.
      line.pop_back();
    } else {
      line = Received(listener.get());
    }
    EXPECT_EQ(line.rfind(c.head, 0), 0u) << line;
    const std::string tail = std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) +
                             "]: ZENVAROSVC: heard";
    // The time stamp between head and tail varies, so only the two ends are compared, and the line
    // must be longer than the tail.
    EXPECT_TRUE(line.size() > tail.size() && line.ends_with(tail)) << line;
    EXPECT_FALSE(std::filesystem::exists(zv::SystemLogFilePath()));
    // Closing the listener leaves its name behind, and the next bind to it would fail with
    // EADDRINUSE.
    std::filesystem::remove(SocketPath());
  }
}

// No socket is bound here, so the line falls through to the file. Its open refuses the link
// because of O_NOFOLLOW, and with both ways failed the call returns false.
TEST_F(SystemLogTest, TheFileIsNeverWrittenThroughASymbolicLink) {
  const std::string target = m_root.path() + "/elsewhere";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_directories(m_root.path() + "/var/log/zenvaro");
  std::filesystem::create_symlink(target, zv::SystemLogFilePath());
  EXPECT_FALSE(zv::WriteSystemLogLine(LOG_DAEMON | LOG_ERR, "ZENVAROSVC: lost"));
  EXPECT_EQ(FileText(target), "kept\n");
}

}  // namespace
