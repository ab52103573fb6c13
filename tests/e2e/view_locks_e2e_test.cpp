// Locks through a view behave as on a local file, between processes and between open file descriptions:
// record locks conflict, name their holder, keep no writer out and go when the owner closes any descriptor of
// the file; a lock request that waits is granted when the holder lets go and ends with EINTR when a signal
// comes; flock locks are shared or exclusive per open and never meet record locks. The driver sees each
// exclusive lock: the file is then read from its source, not from its copy in the cache.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "testsupport/child_process.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

using namespace std::chrono_literals;

// A forked process that runs `body`, reports the number it returns (0: all went as expected, at most 255) and
// stays, holding what it took, until the test ends. The body calls `waiting` just before the request that is
// to wait, so that the test acts on what the child holds only once the child is there.
class Forked {
 public:
  using Body = std::function<int(const std::function<void()>& waiting)>;
  explicit Forked(const Body& body)
      : m_child([&] {
          const auto result = static_cast<char>(body([&] {
            const char byte = 1;
            [[maybe_unused]] const ssize_t told = ::write(m_waitingPipe.write, &byte, 1);
          }));
          [[maybe_unused]] const ssize_t written = ::write(m_resultPipe.write, &result, 1);
          for (;;) ::pause();
          return 0;
        }) {}

  pid_t Pid() const { return m_child.pid(); }
  // Whether the body came to its waiting request within `wait`; false when it returned without.
  bool Waiting(std::chrono::milliseconds wait) {
    if (!m_waited) {
      pollfd ends[2] = {{m_waitingPipe.read, POLLIN, 0}, {m_resultPipe.read, POLLIN, 0}};
      // The body tells that it waits before it returns: with both there, it came to the request.
      if (::poll(ends, 2, static_cast<int>(wait.count())) > 0 && (ends[0].revents & POLLIN) != 0)
        m_waited = ReadByteWithin(m_waitingPipe.read, 0ms);
    }
    return m_waited;
  }
  // What the body returned; nothing when it has not returned within `wait`.
  std::optional<int> Result(std::chrono::milliseconds wait) {
    char byte = 0;
    if (!m_result && ReadByteWithin(m_resultPipe.read, wait, &byte)) m_result = static_cast<unsigned char>(byte);
    return m_result;
  }

 private:
  struct Pipe {
    Pipe() {
      int ends[2] = {-1, -1};
      EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      read = ends[0];
      write = ends[1];
    }
    ~Pipe() {
      ::close(read);
      ::close(write);
    }
    int read = -1;
    int write = -1;
  };
  Pipe m_waitingPipe;  // the pipes before the child, which writes into them
  Pipe m_resultPipe;
  ChildProcess m_child;
  bool m_waited = false;
  std::optional<int> m_result;
};

struct flock Range(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

int SetLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock = Range(type, start, length);
  return ::fcntl(fd, command, &lock) == 0 ? 0 : errno;
}

int Flock(int fd, int op) { return ::flock(fd, op) == 0 ? 0 : errno; }

// A child at its waiting request is seen waiting for a while; it may not have asked yet, which only makes this
// weaker.
constexpr auto kStillWaiting = 300ms;
constexpr auto kBounded = std::chrono::milliseconds(60'000);

class ViewLocks : public ZenvarWorld {
 protected:
  std::string File() const { return sourceView + "/apps/tool.bin"; }
  int Open(int flags = O_RDWR) {
    const int fd = ::open(File().c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  }
};

TEST_F(ViewLocks, RecordLocksConflictNameTheirHolderAndGoWhenTheOwnerClosesAnyDescriptor) {
  const int fd = Open();
  const int other = Open(O_RDONLY);
  ASSERT_EQ(SetLock(fd, F_SETLK, F_WRLCK, 0, 100), 0);
  ASSERT_EQ(SetLock(fd, F_SETLK, F_RDLCK, 40, 20), 0) << "its own lock changes type in the middle";
  const pid_t parent = ::getpid();
  const std::string path = File();
  Forked child([&](const std::function<void()>& waiting) {
    const int cfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (cfd < 0) return 1;
    if (SetLock(cfd, F_SETLK, F_WRLCK, 90, 20) != EAGAIN) return 2;
    if (SetLock(cfd, F_SETLK, F_RDLCK, 45, 10) != 0) return 3;  // shares the read-locked middle
    struct flock probe = Range(F_RDLCK, 10, 100);
    if (::fcntl(cfd, F_GETLK, &probe) != 0) return 4;
    if (probe.l_type != F_WRLCK || probe.l_pid != parent || probe.l_start != 0 || probe.l_len != 40) return 5;
    if (SetLock(cfd, F_SETLK, F_WRLCK, 100, 0) != 0) return 6;  // from the first free byte to the end
    if (::pwrite(cfd, "x", 1, 20) != 1) return 100 + errno;  // advisory: no writer is kept out
    waiting();
    return SetLock(cfd, F_SETLKW, F_WRLCK, 0, 10) != 0 ? 7 : 0;  // waits for the parent
  });
  ASSERT_TRUE(child.Waiting(kBounded)) << "the child ended with " << child.Result(0ms).value_or(-1);
  EXPECT_EQ(child.Result(kStillWaiting), std::nullopt) << "the child was not kept waiting";
  ::close(other);  // any close of the file by the parent gives up the parent's locks
  ASSERT_EQ(child.Result(kBounded), 0);

  struct flock probe = Range(F_WRLCK, 0, 0);
  ASSERT_EQ(::fcntl(fd, F_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK);
  EXPECT_EQ(probe.l_pid, child.Pid());
  EXPECT_EQ(probe.l_start, 0);
  EXPECT_EQ(probe.l_len, 10);
  ::close(fd);
}

TEST_F(ViewLocks, OpenFileDescriptionLocksConflictWithinAProcessAndStayUntilTheirOwnLastClose) {
  const int first = Open();
  const int second = Open();
  ASSERT_EQ(SetLock(first, F_OFD_SETLK, F_WRLCK, 0, 10), 0);
  EXPECT_EQ(SetLock(second, F_OFD_SETLK, F_RDLCK, 5, 10), EAGAIN);
  const int copy = ::dup(first);
  ::close(first);
  ::close(Open(O_RDONLY));
  EXPECT_EQ(SetLock(second, F_OFD_SETLK, F_RDLCK, 5, 10), EAGAIN) << "held while a descriptor of its open is left";
  ::close(copy);
  // The kernel tells the view of an open's last close only after close() returned.
  EXPECT_TRUE(Within([&] { return SetLock(second, F_OFD_SETLK, F_WRLCK, 0, 10) == 0; })) << "gone with the last one";
  ::close(second);
}

TEST_F(ViewLocks, AWaitingLockRequestEndsWithEintrWhenASignalComes) {
  const int fd = Open();
  ASSERT_EQ(SetLock(fd, F_SETLK, F_WRLCK, 0, 0), 0);
  const std::string path = File();
  Forked child([&](const std::function<void()>& waiting) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, nullptr);  // without SA_RESTART
    const int cfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (cfd < 0) return 1;
    waiting();
    const int waited = SetLock(cfd, F_SETLKW, F_WRLCK, 0, 10);
    if (waited != EINTR) return 100 + waited;
    return SetLock(cfd, F_SETLK, F_WRLCK, 0, 10) == EAGAIN ? 0 : 2;  // still the parent's
  });
  ASSERT_TRUE(child.Waiting(kBounded)) << "the child ended with " << child.Result(0ms).value_or(-1);
  ASSERT_EQ(child.Result(kStillWaiting), std::nullopt) << "the child was not kept waiting";
  // Again until it answers: the first signal may come before the child asks for the lock.
  const auto deadline = std::chrono::steady_clock::now() + kBounded;
  while (!child.Result(50ms) && std::chrono::steady_clock::now() < deadline) ::kill(child.Pid(), SIGUSR1);
  EXPECT_EQ(child.Result(0ms), 0);
  EXPECT_EQ(SetLock(fd, F_SETLK, F_UNLCK, 0, 0), 0);
  const int again = Open();
  EXPECT_EQ(SetLock(again, F_OFD_SETLK, F_WRLCK, 0, 10), 0) << "the interrupted request left nothing behind";
  ::close(again);
  ::close(fd);
}

TEST_F(ViewLocks, FlockLocksAreSharedOrExclusivePerOpenAndNeverMeetRecordLocks) {
  const int fd = Open(O_RDONLY);
  ASSERT_EQ(Flock(fd, LOCK_SH), 0);
  const std::string path = File();
  Forked child([&](const std::function<void()>& waiting) {
    ::close(fd);  // the copy fork made would keep the parent's open, and its lock, alive
    const int cfd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (cfd < 0) return 1;
    if (Flock(cfd, LOCK_SH | LOCK_NB) != 0) return 2;
    if (Flock(cfd, LOCK_EX | LOCK_NB) != EWOULDBLOCK) return 3;
    if (SetLock(cfd, F_SETLK, F_WRLCK, 0, 0) != 0) return 4;
    waiting();
    return Flock(cfd, LOCK_EX) != 0 ? 5 : 0;  // waits for the parent's open
  });
  // Only now may the parent let go: had the child's close above been the last, its lock would go with it.
  ASSERT_TRUE(child.Waiting(kBounded)) << "the child ended with " << child.Result(0ms).value_or(-1);
  EXPECT_EQ(child.Result(kStillWaiting), std::nullopt) << "the child was not kept waiting";
  const int copy = ::dup(fd);
  ::close(fd);
  EXPECT_EQ(child.Result(kStillWaiting), std::nullopt) << "the open's lock is held while a descriptor is left";
  ::close(copy);
  EXPECT_EQ(child.Result(kBounded), 0);
}

// The reads the driver served from the cache and those it sent to the volume.
std::pair<unsigned long long, unsigned long long> Reads() {
  zv::DioStat stat{};
  if (!ReadStat(stat)) return {~0ull, ~0ull};
  return {ULONGLONG{stat.CacheReads}, ULONGLONG{stat.OrigReads}};
}

TEST_F(ViewLocks, AFileUnderAnExclusiveLockIsReadFromItsSource) {
  const std::string& bytes = sourceFiles["apps/tool.bin"];
  auto [cached, original] = Reads();
  ASSERT_TRUE(ReadAll(File(), true) == bytes);
  ASSERT_GT(Reads().first, cached) << "the file is cached";

  const int fd = Open();
  ASSERT_EQ(SetLock(fd, F_OFD_SETLK, F_RDLCK, 0, 0), 0);
  std::tie(cached, original) = Reads();
  ASSERT_TRUE(ReadAll(File(), true) == bytes);
  EXPECT_GT(Reads().first, cached) << "a shared lock leaves the file cached";

  ASSERT_EQ(SetLock(fd, F_OFD_SETLK, F_WRLCK, 4096, 4096), 0);
  std::tie(cached, original) = Reads();
  EXPECT_TRUE(ReadAll(File(), true) == bytes) << "the source's bytes, read while the lock is held";
  const auto after = Reads();
  EXPECT_EQ(after.first, cached) << "bytes came from the cache under an exclusive lock";
  EXPECT_GT(after.second, original);
  ::close(fd);
}

}  // namespace
}  // namespace zvtest
