#include "platform/host/control_socket_server.h"

#include "platform/host/admin_group.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/host/control_wire.h"
#include "platform/host/unix_socket_address.h"

namespace zv {

namespace {

constexpr int LISTEN_BACKLOG = 16;
constexpr int POLL_SLICE_MS = 1000;  // how often a waiting thread looks at the stop flag regardless

// A peer that hung up still holds its slot until its thread notices; under load that lags behind new peers.
bool PeerHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string ErrnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Another server answers on the path: then it is not ours to replace.
bool SomeoneListens(const UnixSocketAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool listens = ::connect(fd, address.Get(), address.Size()) == 0 || errno == EAGAIN;
  ::close(fd);
  return listens;
}

}  // namespace

struct ControlSocketServer::Connection {
  Connection(int socket, const CallerIdentity& identity) : fd(socket), caller(identity) {}
  ~Connection() {
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
  int fd;
  CallerIdentity caller;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> handling{false};  // inside the handler for a request, whether or not the peer still waits
};

ControlSocketServer::ControlSocketServer(ControlRequestHandler handler)
    : ControlSocketServer(std::move(handler), Options{}) {}

ControlSocketServer::ControlSocketServer(ControlRequestHandler handler, Options options)
    : m_handler(std::move(handler)), m_options(std::move(options)) {}

ControlSocketServer::~ControlSocketServer() { Stop(); }

bool ControlSocketServer::Start(std::string* error) {
  if (m_listenFd >= 0) {
    SetError(error, "already started");
    return false;
  }
  m_path = m_options.SocketPath.empty() ? ControlSocketPath() : m_options.SocketPath;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
  int err = 0;
  auto address = UnixSocketAddress::For(m_path, &err);
  if (!address) {
    SetError(error, ErrnoText(m_path, err));
    return false;
  }
  struct stat existing {};
  if (::lstat(address->Path(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, m_path + ": a file that is no socket is in the way");
      return false;
    }
    if (SomeoneListens(*address)) {
      SetError(error, m_path + ": another server listens there");
      return false;
    }
    ::unlink(address->Path());  // left behind by a server that ended without Stop
  }

  // Bound under a name of its own and renamed once it listens: a client that sees the path can connect.
  auto pending = UnixSocketAddress::For(m_path + ".new", &err);
  if (!pending) {
    SetError(error, ErrnoText(m_path + ".new", err));
    return false;
  }
  ::unlink(pending->Path());  // left behind by a start that failed half way
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetError(error, ErrnoText("socket", errno));
    return false;
  }
  struct stat bound {};
  if (::bind(fd, pending->Get(), pending->Size()) != 0 || ::chmod(pending->Path(), 0666) != 0 ||
      ::lstat(pending->Path(), &bound) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0 ||
      ::rename(pending->Path(), address->Path()) != 0) {
    SetError(error, ErrnoText(m_path, errno));
    ::unlink(pending->Path());
    ::close(fd);
    return false;
  }
  const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    SetError(error, ErrnoText("eventfd", errno));
    ::unlink(address->Path());
    ::close(fd);
    return false;
  }
  m_socketDev = bound.st_dev;
  m_socketIno = bound.st_ino;
  m_listenFd = fd;
  m_stopFd = stopFd;
  m_stopping = false;
  m_accepted = 0;
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void ControlSocketServer::Stop() {
  if (m_listenFd < 0) return;
  m_stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(m_stopFd, &one, sizeof one);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  m_connections.clear();  // each joins its thread, then closes its socket

  // Remove the socket file unless another server has put its own there since.
  int err = 0;
  if (auto address = UnixSocketAddress::For(m_path, &err)) {
    struct stat st {};
    if (::lstat(address->Path(), &st) == 0 && st.st_dev == m_socketDev && st.st_ino == m_socketIno)
      ::unlink(address->Path());
  }
  ::close(m_listenFd);
  ::close(m_stopFd);
  m_listenFd = -1;
  m_stopFd = -1;
}

std::chrono::steady_clock::time_point ControlSocketServer::Now() const {
  return m_options.Now ? m_options.Now() : std::chrono::steady_clock::now();
}

bool ControlSocketServer::WaitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> idleSince) {
  const std::chrono::milliseconds idleTimeout(m_options.IdleTimeoutMs);
  while (!m_stopping) {
    int sliceMs = POLL_SLICE_MS;
    if (idleSince) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*idleSince + idleTimeout - Now());
      if (left.count() <= 0) return false;
      sliceMs = static_cast<int>(std::min<long long>(sliceMs, left.count()));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, sliceMs);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && (fds[1].revents & POLLIN)) return false;
    if (n > 0 && fds[0].revents) return true;
  }
  return false;
}

void ControlSocketServer::ReapFinished() {
  m_connections.remove_if([](const std::unique_ptr<Connection>& c) { return c->finished.load(); });
}

CallerIdentity ControlSocketServer::IdentityOfPeer(const PeerCredentials& peer) const {
  if (m_options.Identify) return m_options.Identify(peer);
  return IdentityOf(peer, m_options.AdminGroup.empty() ? AdminGroupId() : GroupIdOf(m_options.AdminGroup));
}

bool ControlSocketServer::Admits(const CallerIdentity& caller) const {
  // Threads that outlive their peers are bounded too, so hung-up peers cannot pile up handlers.
  if (m_connections.size() >= 2 * static_cast<std::size_t>(m_options.MaxConnections)) return false;
  const auto live = [](const auto& c) { return !c->finished.load() && !PeerHungUp(c->fd); };
  const std::size_t open = static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), live));
  if (open >= m_options.MaxConnections) return false;
  if (caller.Privileged) return true;
  if (open + m_options.PrivilegedReserve >= m_options.MaxConnections) return false;
  // A user's requests still being handled count against the user even after the peer hung up.
  const auto held = std::count_if(m_connections.begin(), m_connections.end(), [&](const auto& c) {
    return !c->caller.Privileged && c->caller.Uid == caller.Uid && !c->finished.load() &&
           (c->handling.load() || !PeerHungUp(c->fd));
  });
  return static_cast<unsigned>(held) < m_options.MaxPerUser;
}

void ControlSocketServer::AcceptLoop() {
  while (WaitReadable(m_listenFd, std::nullopt)) {
    ReapFinished();
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer gave up before we took it, or a transient shortage
    const auto peer = PeerCredentialsOf(fd);
    const std::optional<CallerIdentity> caller =
        peer ? std::optional<CallerIdentity>(IdentityOfPeer(*peer)) : std::nullopt;
    if (!caller || !Admits(*caller)) {
      ::close(fd);
      continue;
    }
    timeval timeout{m_options.ReplyTimeoutMs / 1000, (m_options.ReplyTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ++m_accepted;
    auto connection = std::make_unique<Connection>(fd, *caller);
    Connection& c = *connection;
    m_connections.push_back(std::move(connection));
    c.thread = std::thread([this, &c] {
      Serve(c);
      ::shutdown(c.fd, SHUT_RDWR);  // the peer learns at once; the descriptor goes when the thread is reaped
      c.finished = true;
    });
  }
}

void ControlSocketServer::Serve(Connection& connection) {
  const CallerIdentity& caller = connection.caller;
  std::vector<BYTE> frame(CONTROL_MAX_REQUEST_FRAME);
  // Root and the admin group (the service, the control programs) keep their connections as long as they like.
  auto idleSince = Now();
  while (WaitReadable(connection.fd, caller.Privileged ? std::nullopt : std::optional(idleSince))) {
    iovec in{frame.data(), frame.size()};
    msghdr message{};
    message.msg_iov = &in;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(connection.fd, &message, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || (message.msg_flags & MSG_TRUNC)) return;  // closed, failed or oversized
    const std::span<const BYTE> received(frame.data(), static_cast<std::size_t>(n));
    const auto header = ParseControlRequest(received);
    if (!header) return;

    ControlReply reply;
    connection.handling = true;
    try {
      reply = m_handler(header->Code, received.subspan(sizeof(ControlRequestHeader)), header->OutputLength, caller);
    } catch (...) {
      connection.handling = false;
      return;  // a handler that cannot answer loses its connection, not the server
    }
    connection.handling = false;
    ControlReplyHeader out{reply.Status, 0};
    if (!NT_ERROR(reply.Status)) {
      out.Information = std::min<ULONG>({reply.Information, header->OutputLength,
                                         static_cast<ULONG>(std::min<std::size_t>(reply.Output.size(),
                                                                                  CONTROL_MAX_BUFFER))});
    }
    idleSince = Now();  // before the peer can learn that its request was answered
    iovec parts[2] = {{&out, sizeof out}, {reply.Output.data(), out.Information}};
    msghdr answer{};
    answer.msg_iov = parts;
    answer.msg_iovlen = 2;
    if (::sendmsg(connection.fd, &answer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out + out.Information))
      return;
  }
}

}  // namespace zv
