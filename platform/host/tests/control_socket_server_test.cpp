/*
 * Runs a live ControlSocketServer inside the test process and talks to it over real Unix sockets,
 * checking replies, framing, the socket file's life, connection limits and shutdown. Request
 * builds a frame, RawClient sends it and takes the reply, and HeaderOf lifts the reply's header
 * out. In between, the fixture's handler runs for the server and notes its arguments in a list
 * under a mutex, which the tests read back as a copy. A derived fixture swaps the identity step,
 * so that one process can pose as many users.
 */
#include "platform/host/control_socket_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/host/control_wire.h"
#include "platform/host/unix_socket_address.h"
#include "testsupport/private_root.h"

namespace {

using zv::CallerIdentity;
using zv::ControlReply;
using zv::ControlRequestHeader;
using zv::ControlReplyHeader;
using zv::ControlSocketServer;

// Only whole seconds reach the socket, 10000 / 1000 = 10; a value below 1000 would become a zero
// timeout, which means waiting without end.
constexpr int CLIENT_WAIT_MS = 10000;

// A raw peer on the control socket; every wait is bounded.
class RawClient {
 public:
  // A failed connect is not reported here: it shows in connected(), or as a Send that fails.
  explicit RawClient(const std::string& path) {
    int err = 0;
    auto address = zv::UnixSocketAddress::For(path, &err);
    // SOCK_SEQPACKET keeps message boundaries, so one send is one frame and one recv takes one
    // whole frame, with no loop to gather pieces.
    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const timeval timeout{CLIENT_WAIT_MS / 1000, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    m_connected = address && ::connect(m_fd, address->Get(), address->Size()) == 0;
  }
  ~RawClient() { ::close(m_fd); }

  bool connected() const { return m_connected; }
  // The server may have closed already; without MSG_NOSIGNAL such a send would raise SIGPIPE and
  // end the whole test process instead of returning an error.
  bool Send(const std::vector<BYTE>& frame) {
    return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  // The next frame, or nullopt when there is none (closed, or nothing within the bounded wait).
  std::optional<std::vector<BYTE>> Receive() {
    // One byte more than the largest reply: recv cuts a packet to the buffer, so an oversized
    // reply shows as too long instead of passing as one of the greatest size.
    std::vector<BYTE> frame(zv::CONTROL_MAX_REPLY_FRAME + 1);
    const ssize_t n = ::recv(m_fd, frame.data(), frame.size(), 0);
    if (n <= 0) return std::nullopt;
    frame.resize(static_cast<std::size_t>(n));
    return frame;
  }
  // Whether the server closed the connection without a reply (a reset when it had unread frames).
  bool Closed() {
    BYTE byte;
    // A reply gives n = 1 and a timeout gives EAGAIN, so both count as not closed. One byte is
    // enough to ask for, but it uses up the whole packet, so a reply read here is lost.
    const ssize_t n = ::recv(m_fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// `claimedInput` changes only the length written in the header, never the bytes that follow:
// Request(0, {1, 2, 3}, 0, 4) claims four bytes and carries three.
std::vector<BYTE> Request(ULONG code, const std::vector<BYTE>& input, ULONG outputLength,
                          std::optional<ULONG> claimedInput = std::nullopt) {
  const ControlRequestHeader header{code, claimedInput.value_or(static_cast<ULONG>(input.size())), outputLength};
  std::vector<BYTE> frame(sizeof header + input.size());
  std::memcpy(frame.data(), &header, sizeof header);
  // An empty vector may give a null data(), which memcpy must not get even for a length of zero.
  if (!input.empty()) std::memcpy(frame.data() + sizeof header, input.data(), input.size());
  return frame;
}

// The input is a copy because the handler gets a span, which owns nothing, and the tests compare
// the bytes after the handler has returned.
struct Seen {
  ULONG code;
  std::vector<BYTE> input;
  ULONG outputLength;
  CallerIdentity caller;
};

class ControlSocketServerTest : public ::testing::Test {
 protected:
  // Answers with the status the code names and an output of 100 bytes counting up from the first input byte.
  ControlReply Handle(ULONG code, std::span<const BYTE> input, ULONG outputLength, const CallerIdentity& caller) {
    {
      // Handlers run on the server's threads while the test thread reads the list, so the lock
      // covers the append; building the reply needs no lock.
      std::lock_guard lock(m_mutex);
      m_seen.push_back({code, {input.begin(), input.end()}, outputLength, caller});
    }
    ControlReply reply;
    reply.Status = static_cast<NTSTATUS>(code);
    // The size ignores `outputLength` on purpose of the checks: cutting the 100 bytes to what the
    // caller offered is left to the server, where the tests can see it.
    reply.Output.resize(100);
    for (std::size_t i = 0; i < reply.Output.size(); ++i)
      reply.Output[i] = static_cast<BYTE>((input.empty() ? 0 : input[0]) + i);
    reply.Information = 100;
    return reply;
  }

  // `m_identify` is copied here, so a test must set it before this call. Left unset, it gives the
  // server an empty function.
  ControlSocketServer::Options Options() {
    ControlSocketServer::Options options;
    options.Identify = m_identify;
    return options;
  }
  // The handler captures the fixture, so the server must be destroyed before it, as a local of the
  // test body is. A failed start is only an EXPECT, since ASSERT cannot be used in a function that
  // returns a value; the server is returned all the same.
  std::unique_ptr<ControlSocketServer> StartServer(ControlSocketServer::Options options) {
    auto server = std::make_unique<ControlSocketServer>(
        [this](ULONG code, std::span<const BYTE> in, ULONG outLen, const CallerIdentity& caller) {
          return Handle(code, in, outLen, caller);
        },
        std::move(options));
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    return server;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  zvtest::PrivateRoot m_root;
  std::function<CallerIdentity(const zv::PeerCredentials&)> m_identify;
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// The frame must hold at least a whole header, since that many bytes are copied whatever its size.
ControlReplyHeader HeaderOf(const std::vector<BYTE>& frame) {
  ControlReplyHeader header{};
  std::memcpy(&header, frame.data(), sizeof header);
  return header;
}

TEST_F(ControlSocketServerTest, AnswersEachRequestWithStatusInformationAndOutput) {
  // Adding 7 sets the identity apart from the process's real user, so the check on the recorded
  // caller proves that the handler got what Identify returned and not the raw credentials.
  m_identify = [](const zv::PeerCredentials& peer) { return CallerIdentity{peer.Uid + 7, false}; };
  auto server = StartServer(Options());
  RawClient client(zv::ControlSocketPath());
  ASSERT_TRUE(client.connected());

  // The code doubles as the status the handler returns. An NTSTATUS has its severity in the top
  // two bits: 0x80000005 has 10, a warning, and keeps its output; 0xC000000D has 11, an error, and
  // loses it.
  const struct {
    ULONG code;
    std::vector<BYTE> input;
    ULONG outputLength;
    ULONG information;
    const char* why;
  } cases[] = {
      {0, {5, 6, 7}, 100, 100, "success with every byte"},
      {0, {}, 40, 40, "more output than offered is cut"},
      {0x80000005u, {9}, 200, 100, "a warning keeps its bytes"},
      {0xC000000Du, {1, 2}, 100, 0, "an error carries no bytes"},
      {0, {}, 0, 0, "no output offered"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client.Send(Request(c.code, c.input, c.outputLength))) << c.why;
    const auto frame = client.Receive();
    ASSERT_TRUE(frame) << c.why;
    const ControlReplyHeader header = HeaderOf(*frame);
    EXPECT_EQ(header.Status, static_cast<NTSTATUS>(c.code)) << c.why;
    EXPECT_EQ(header.Information, c.information) << c.why;
    // Fatal, because the next check indexes into the frame. For the second row, 100 bytes cut to
    // 40 must give the header plus exactly 40.
    ASSERT_EQ(frame->size(), sizeof header + c.information) << c.why;
    if (c.information > 0) {
      // The second output byte is checked because it is 1 even for empty input, where the first
      // would be 0 and look like an unfilled buffer. Input {5, 6, 7} gives 6.
      EXPECT_EQ((*frame)[sizeof header + 1], (c.input.empty() ? 0 : c.input[0]) + 1) << c.why;
    }
  }
  // The handler records a request before it returns its reply, so once the last reply is here the
  // list is complete.
  const auto requests = seen();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].input, cases[i].input);
    EXPECT_EQ(requests[i].outputLength, cases[i].outputLength);
    EXPECT_EQ(requests[i].caller.Uid, ::getuid() + 7);
    EXPECT_FALSE(requests[i].caller.Privileged);
  }
  // The five requests shared one connection: an error status is an ordinary reply and does not end
  // it.
  EXPECT_EQ(server->AcceptedConnections(), 1u);
}

TEST_F(ControlSocketServerTest, RootPeerIsPrivilegedByDefault) {
  // The peer is this very process, so its credentials name root only when the tests run as root.
  if (::getuid() != 0) GTEST_SKIP() << "needs root";
  // Empty options leave Identify unset, so the server's own judgement of the peer is what is
  // tested.
  auto server = StartServer({});
  RawClient client(zv::ControlSocketPath());
  ASSERT_TRUE(client.Send(Request(0, {}, 0)));
  ASSERT_TRUE(client.Receive());
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(seen()[0].caller.Privileged);
  EXPECT_EQ(seen()[0].caller.Uid, 0u);
}

TEST_F(ControlSocketServerTest, MalformedFramesCloseTheirConnection) {
  auto server = StartServer(Options());
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(9);
  std::vector<BYTE> noise(333);
  for (auto& b : noise) b = static_cast<BYTE>(random());
  noise[4] = 0xFF;  // an input length far above the limit

  // Claims of 4 and of 2 against three bytes sent show that the length must match exactly, not
  // merely fit. The rows with CONTROL_MAX_BUFFER + 1 are the first sizes over the limit.
  const struct {
    std::vector<BYTE> frame;
    const char* why;
  } cases[] = {
      {{1, 2, 3, 4, 5}, "shorter than a header"},
      {Request(0, {1, 2, 3}, 0, 4), "input shorter than claimed"},
      {Request(0, {1, 2, 3}, 0, 2), "input longer than claimed"},
      {Request(0, {}, 0, zv::CONTROL_MAX_BUFFER + 1), "input length above the limit"},
      {Request(0, {}, zv::CONTROL_MAX_BUFFER + 1), "output length above the limit"},
      {Request(0, std::vector<BYTE>(zv::CONTROL_MAX_BUFFER + 1), 0), "frame above the limit"},
      {noise, "random bytes"},
  };
  for (const auto& c : cases) {
    // Each case needs a new connection, as the server drops the one that carried the bad frame.
    RawClient client(zv::ControlSocketPath());
    ASSERT_TRUE(client.connected()) << c.why;
    ASSERT_TRUE(client.Send(c.frame)) << c.why;
    EXPECT_TRUE(client.Closed()) << c.why;
  }
  // This must come before the good request below, which does reach the handler and is recorded.
  EXPECT_TRUE(seen().empty());

  RawClient client(zv::ControlSocketPath());
  // Input and output both exactly at the limit must pass where one more was refused above. It also
  // shows that the server still serves after all the bad peers.
  ASSERT_TRUE(client.Send(Request(0, std::vector<BYTE>(zv::CONTROL_MAX_BUFFER), zv::CONTROL_MAX_BUFFER)));
  EXPECT_TRUE(client.Receive()) << "the largest well-formed frame is served";
}

TEST_F(ControlSocketServerTest, SocketFileIsOpenToAllAndOwnedByOneServer) {
  auto server = StartServer(Options());
  struct stat st {};
  ASSERT_EQ(::stat(zv::ControlSocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Connecting needs write permission on the socket file, so everyone gets it. A bind alone would
  // leave a mode cut down by the process's umask.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // Default options lead it to the same path as the first server. The object is used again below,
  // so a failed Start must leave it able to start later.
  ControlSocketServer second([](ULONG, std::span<const BYTE>, ULONG, const CallerIdentity&) { return ControlReply{}; });
  std::string error;
  EXPECT_FALSE(second.Start(&error)) << "another server listens";

  server->Stop();
  EXPECT_NE(::stat(zv::ControlSocketPath().c_str(), &st), 0) << "Stop removes its socket file";

  // A socket file left behind by a server that died is replaced.
  {
    int err = 0;
    auto address = zv::UnixSocketAddress::For(zv::ControlSocketPath(), &err);
    // Closing a bound socket does not remove its file, so this leaves what a killed server leaves:
    // a name that nobody listens behind.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(fd, address->Get(), address->Size()), 0);
    ::close(fd);
  }
  EXPECT_TRUE(second.Start(&error)) << error;
}

// A client that waits for the socket file and then connects must never be refused.
TEST_F(ControlSocketServerTest, TheSocketFileAppearsOnlyOnceTheServerListens) {
  int err = 0;
  const auto address = zv::UnixSocketAddress::For(zv::ControlSocketPath(), &err);
  ASSERT_TRUE(address);
  std::mutex probing;  // held through one probe, so Stop never races it
  std::atomic<bool> starting{false}, done{false};
  std::atomic<int> refused{0}, probes{0};
  // The watcher probes without pause while a start is under way, to hit the short gap between the
  // file's appearance and the listening.
  std::thread watcher([&] {
    while (!done) {
      std::lock_guard lock(probing);
      struct stat st {};
      // Only a connect that follows a successful lstat counts, since a refusal before the file is
      // there would be fair. Outside a start nothing is probed, as the file may then be on its way
      // out.
      if (!starting || ::lstat(address->Path(), &st) != 0) continue;
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (::connect(fd, address->Get(), address->Size()) != 0) ++refused;
      ++probes;
      ::close(fd);
    }
  });
  // The gap is a matter of timing, so many starts are tried; the first refusal settles it and ends
  // the loop.
  for (int round = 0; round < 300 && refused == 0; ++round) {
    starting = true;
    auto server = StartServer(Options());
    // The flag falls first, then the lock is taken once: a probe under way ends before that, and a
    // later one sees the flag down. Otherwise Stop could close the listener between a probe's
    // lstat and its connect and be counted as a refusal.
    starting = false;
    { std::lock_guard wait(probing); }
    server->Stop();
  }
  // The watcher loops until this is set, so it comes before the join. No ASSERT may return between
  // the thread's start and the join, as destroying a joinable thread ends the process.
  done = true;
  watcher.join();
  EXPECT_EQ(refused, 0) << "of " << probes << " connects to a socket file that was there";
}

TEST_F(ControlSocketServerTest, StopWakesAndJoinsIdleConnections) {
  auto server = StartServer(Options());
  // One peer never sends a frame and the other rests between frames; Stop has to end both kinds of
  // wait.
  RawClient idle(zv::ControlSocketPath());
  RawClient served(zv::ControlSocketPath());
  ASSERT_TRUE(served.Send(Request(0, {}, 0)));
  ASSERT_TRUE(served.Receive());
  server->Stop();
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(served.Closed());
}

TEST_F(ControlSocketServerTest, ConnectionsAboveTheLimitAreClosed) {
  auto options = Options();
  options.MaxConnections = 1;
  // With a reserve of 0 the single place is open to an unprivileged peer too, so the test does not
  // depend on who runs it.
  options.PrivilegedReserve = 0;
  auto server = StartServer(options);
  RawClient first(zv::ControlSocketPath());
  ASSERT_TRUE(first.Send(Request(0, {}, 0)));
  // The reply proves that the first connection holds the only place before the second one arrives.
  ASSERT_TRUE(first.Receive());
  RawClient second(zv::ControlSocketPath());
  // The result is ignored because the server may close before or after the frame is sent; Closed
  // accepts both outcomes.
  second.Send(Request(0, {}, 0));
  EXPECT_TRUE(second.Closed());
  ASSERT_TRUE(first.Send(Request(0, {}, 0)));
  EXPECT_TRUE(first.Receive());
}

// Whether a request on the connection gets its reply; false when the server closed it instead.
bool Served(RawClient& client) { return client.Send(Request(0, {}, 0)) && client.Receive().has_value(); }

// Options here hides the base method and does not override it, which works because the tests of
// this class call it directly.
class ControlSocketLimitsTest : public ControlSocketServerTest {
 protected:
  // Each connection is identified as whoever `Connect` was last told, so one process can be many users.
  ControlSocketServer::Options Options() {
    ControlSocketServer::Options options;
    options.Identify = [this](const zv::PeerCredentials&) {
      std::lock_guard lock(m_mutex);
      return m_next;
    };
    return options;
  }
  // A connection as `who`, and whether its first request was served.
  std::pair<std::unique_ptr<RawClient>, bool> Connect(CallerIdentity who) {
    {
      std::lock_guard lock(m_mutex);
      m_next = who;
    }
    auto client = std::make_unique<RawClient>(zv::ControlSocketPath());
    // Waiting for the reply or the close means that this peer has been identified before the next
    // call changes `m_next`; without it a connection could be taken for the user after it.
    const bool served = client->connected() && Served(*client);
    return {std::move(client), served};
  }

  CallerIdentity m_next;
};

TEST_F(ControlSocketLimitsTest, NoUserShutsOutAnotherNorRootAndTheAdminGroup) {
  auto options = Options();
  // Six places less two kept leave four for ordinary users: two for alice and two for bob, so
  // carol is refused though she holds none. Root and admin take the fifth and sixth, and then even
  // root is refused. Alice's refused tries use up nothing.
  options.MaxConnections = 6;
  options.PrivilegedReserve = 2;
  options.MaxPerUser = 2;
  auto server = StartServer(options);
  const CallerIdentity alice{1000, false}, bob{1001, false}, carol{1002, false}, root{0, true}, admin{1003, true};
  const struct {
    CallerIdentity who;
    bool served;
    const char* why;
  } steps[] = {
      {alice, true, "first of a user's connections"},
      {alice, true, "second of a user's connections"},
      {alice, false, "above what one user may hold"},
      {alice, false, "still above it"},
      {bob, true, "another user has room of his own"},
      {bob, true, "up to his own bound"},
      {carol, false, "the rest is kept for root and the admin group"},
      {root, true, "root takes the kept room"},
      {admin, true, "so does the admin group"},
      {root, false, "nobody goes above the whole bound"},
  };
  std::vector<std::unique_ptr<RawClient>> held;
  for (const auto& step : steps) {
    auto [client, served] = Connect(step.who);
    EXPECT_EQ(served, step.served) << step.why;
    // A dropped client would free its place and change the later steps. Refused ones are kept too,
    // so that `held` and `steps` share their index.
    held.push_back(std::move(client));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (steps[i].served) {
      EXPECT_TRUE(Served(*held[i])) << "a held connection is still served: " << steps[i].why;
    }
  }
}

TEST_F(ControlSocketLimitsTest, AnUnprivilegedConnectionIdleTooLongIsClosedAndOthersStay) {
  // The server reads this clock through a reference, so it is declared first and outlives it.
  // Moving it by hand tests half a minute, and later an hour, without waiting.
  std::atomic<long long> nowMs{0};
  auto options = Options();
  options.IdleTimeoutMs = 30'000;
  options.Now = [&nowMs] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
  auto server = StartServer(options);
  const CallerIdentity user{1000, false}, root{0, true};
  auto [idle, idleServed] = Connect(user);
  auto [busy, busyServed] = Connect(user);
  auto [service, serviceServed] = Connect(root);
  ASSERT_TRUE(idleServed && busyServed && serviceServed);

  // All three last spoke at 0. This request moves the start of busy's idle time to 20 s.
  nowMs = 20'000;
  ASSERT_TRUE(Served(*busy));
  // Idle has now been silent for exactly 30 s, so reaching the limit is enough to be closed, while
  // busy stands at 10 s.
  nowMs = 30'000;
  EXPECT_TRUE(idle->Closed()) << "30 s without a request";
  EXPECT_TRUE(Served(*busy)) << "its last request was 10 s ago";
  // Busy spoke last at 30 s and is long over the limit by now; root's connection has been silent
  // since 0 and must still answer.
  nowMs = 3'600'000;
  EXPECT_TRUE(Served(*service)) << "root's connection is kept however long it waits";
  EXPECT_TRUE(busy->Closed());
}

// Peers that hung up while their requests were still being handled leave room at once for root, whose service
// must not be turned away because the server's threads lag behind; a user's requests still being handled keep
// counting against that user, so hung-up peers cannot pile up handlers.
TEST_F(ControlSocketLimitsTest, PeersThatHungUpLeaveRoomButTheirUsersRequestsStillCount) {
  std::mutex gate;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  auto options = Options();
  options.MaxConnections = 4;
  options.PrivilegedReserve = 1;
  options.MaxPerUser = 2;
  // Declared after the mutex, the condition and the flags that its handler refers to, so it is
  // destroyed before them.
  ControlSocketServer server(
      [&](ULONG code, std::span<const BYTE>, ULONG, const CallerIdentity&) {
        std::unique_lock lock(gate);
        if (code == 7) {
          ++entered;
          changed.notify_all();
          // Waiting releases the lock, so several handlers can stand here at once. The bound lets
          // them go even when a failed ASSERT leaves the test before the gate opens.
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        }
        return ControlReply{STATUS_SUCCESS, 0, {}};
      },
      options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const CallerIdentity user{1000, false}, root{0, true};
  int sent = 0;
  // Two users' and two root's requests fill all four places, and the first two also fill the
  // user's own bound of 2.
  for (const CallerIdentity& who : {user, user, root, root}) {
    {
      // Set by hand, since Connect would wait for a reply that the closed gate holds back.
      std::lock_guard lock(m_mutex);
      m_next = who;
    }
    // Destroyed at the end of each round, so the peer hangs up while its handler is still waiting.
    RawClient gone(zv::ControlSocketPath());
    ASSERT_TRUE(gone.connected() && gone.Send(Request(7, {}, 0)));
    ++sent;
    // Taken and identified before the next peer changes who connects.
    std::unique_lock lock(gate);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered == sent; }));
  }
  // Both refusal and admission happen with four handlers still running: the user's two requests
  // count against the bound of 2, but the hung-up connections no longer count against the whole
  // bound of 4.
  EXPECT_FALSE(Connect(user).second) << "the user's two requests are still being handled";
  EXPECT_TRUE(Connect(root).second) << "root is not kept out by peers that are gone";
  {
    // Changed under the lock, so a handler between testing the flag and going to sleep cannot miss
    // the wake-up.
    std::lock_guard lock(gate);
    open = true;
  }
  changed.notify_all();
}

TEST_F(ControlSocketServerTest, AHandlerThatThrowsLosesOnlyItsConnection) {
  ControlSocketServer server([](ULONG code, std::span<const BYTE>, ULONG, const CallerIdentity&) {
    // An exception that left a thread's function would end the process, so the server must catch
    // it and close this connection without a reply.
    if (code == 1) throw std::bad_alloc();
    return ControlReply{STATUS_SUCCESS, 0, {}};
  });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  RawClient failing(zv::ControlSocketPath());
  ASSERT_TRUE(failing.Send(Request(1, {}, 0)));
  EXPECT_TRUE(failing.Closed());
  RawClient next(zv::ControlSocketPath());
  ASSERT_TRUE(next.Send(Request(0, {}, 0)));
  EXPECT_TRUE(next.Receive());
}

TEST(UnixSocketAddress, LongPathsGoThroughTheFolder) {
  zvtest::TempDir dir("sock");
  // A Unix socket address holds 108 bytes of path on Linux, so this folder's name of 120 is
  // already too long by itself.
  const std::string folder = dir / std::string(120, 'd');
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/zenvar.sock";
  ControlSocketServer::Options options;
  options.SocketPath = path;
  ControlSocketServer server(
      [](ULONG, std::span<const BYTE>, ULONG, const CallerIdentity&) { return ControlReply{0, 0, {}}; }, options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  struct stat st {};
  // The socket file must appear under its full path, however the server reached it.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  RawClient client(path);
  ASSERT_TRUE(client.Send(Request(0, {}, 0)));
  EXPECT_TRUE(client.Receive());
}

}  // namespace
