// Two processes: this test and the sync_peer helper, sharing a private root.
#include "platform/base/utf.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/tests/handle_guard.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using zvtest::Handle;

namespace {

// Milliseconds to wait for something the peer does. It is an upper bound, so a slow machine delays
// a test rather than failing it.
constexpr DWORD kPeerTime = 20000;

// Owns one helper process. m_pid is positive while the process still has to be reaped; Kill, and
// Exit once it has reaped, set it to -1, so the destructor does not signal a pid that may belong
// to another process by then.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    // The program's path becomes argv[0]. It must go in before the pointers below are collected,
    // since inserting moves the strings they point into.
    args.insert(args.begin(), ZV_SYNC_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, ZV_SYNC_PEER, nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~Peer() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Started() const { return m_pid > 0; }

  // The exit code, or -1 when it did not end within a generous bound (it is killed then).
  int Exit() {
    // 3000 looks with 10 ms between them make about 30 seconds. WNOHANG keeps a stuck helper from
    // blocking the test for good.
    for (int i = 0; i < 3000 && m_pid > 0; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Kill() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

class CrossProcess : public ::testing::Test {
 protected:
  zvtest::PrivateRoot m_root;
};

}  // namespace

TEST_F(CrossProcess, EventsAndAMappingSeenByBoth) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, u"Global\\PeerGo"));
  Handle done(CreateEventW(nullptr, FALSE, FALSE, u"PeerDone"));
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 400, u"Global\\PeerBlock"));
  ASSERT_TRUE(go && done && mapping);
  const auto* view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);

  Peer peer({"signal-after", "Global\\PeerGo", "Global\\PeerBlock", "written by the peer", "PeerDone"});
  ASSERT_TRUE(peer.Started());
  EXPECT_EQ(WaitForSingleObject(done.get(), 200), WAIT_TIMEOUT);  // the peer waits for go
  EXPECT_TRUE(SetEvent(go.get()));
  EXPECT_EQ(WaitForSingleObject(done.get(), kPeerTime), WAIT_OBJECT_0);
  // The view was mapped before the peer started, so the text can only have come through shared
  // memory. Waiting for done first keeps this read from racing the peer's write.
  EXPECT_STREQ(view, "written by the peer");
  EXPECT_EQ(peer.Exit(), 0);
  UnmapViewOfFile(view);
}

TEST_F(CrossProcess, MutexOfAProcessThatDiedIsAbandonedToTheNextWaiter) {
  Handle mutex(CreateMutexW(nullptr, FALSE, u"Global\\PeerMutex"));
  Handle ready(CreateEventW(nullptr, FALSE, FALSE, u"PeerReady"));
  Peer peer({"hold-mutex", "Global\\PeerMutex", "PeerReady"});
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(WaitForSingleObject(ready.get(), kPeerTime), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 100), WAIT_TIMEOUT);  // the peer owns it

  // The wait above consumed the auto-reset ready event, so only the mutex, at index 1, can end the
  // wait on both.
  HANDLE both[] = {ready.get(), mutex.get()};
  // The delay lets the main thread block first. A killed process announces nothing, so the waiter
  // has to find out about the death by itself.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Kill();
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kPeerTime), WAIT_ABANDONED_0 + 1);
  killer.join();
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // abandoned once, then a plain mutex
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST_F(CrossProcess, AnObjectWhoseOnlyHolderDiedIsGone) {
  Handle ready(CreateEventW(nullptr, FALSE, FALSE, u"PeerReady"));
  Peer peer({"hold-event", "Global\\PeerOwned", "PeerReady"});
  ASSERT_TRUE(peer.Started());
  ASSERT_EQ(WaitForSingleObject(ready.get(), kPeerTime), WAIT_OBJECT_0);
  Handle seen(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\PeerOwned"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(WaitForSingleObject(seen.get(), 0), WAIT_OBJECT_0);  // the peer created it set
  // This process's own handle must go before the kill, or it would keep the object alive and the
  // later open would succeed.
  seen.reset();
  EXPECT_TRUE(Handle(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\PeerOwned")));  // the peer still holds it

  peer.Kill();  // its handle is never closed
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\PeerOwned"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Handle fresh(CreateEventW(nullptr, TRUE, FALSE, u"Global\\PeerOwned"));
  // ERROR_SUCCESS instead of ERROR_ALREADY_EXISTS shows a new object, and so does its unset state
  // below: the peer's event was set.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}
