// The server side of the control socket: accepts local connections, reads one request frame at a time from
// each, asks the handler for the answer with the caller's identity and writes the reply frame. A malformed
// frame closes its connection. One thread per connection, at most Options::MaxConnections of them; Stop
// (and destruction) wakes and joins every thread. No user can shut out the others: an unprivileged uid holds
// a few connections at most, the last ones are kept for root and the admin group, and an unprivileged
// connection that sends nothing for a while is closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/caller_identity.h"
#include "platform/base/win_types.h"
#include "platform/host/peer_identity.h"
#include "platform/base/ntstatus.h"

namespace zv {

struct ControlReply {
  NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
  ULONG Information = 0;      // bytes of Output that make the reply
  std::vector<BYTE> Output;
};

using ControlRequestHandler = std::function<ControlReply(ULONG code, std::span<const BYTE> input,
                                                         ULONG outputLength, const CallerIdentity& caller)>;

class ControlSocketServer {
 public:
  struct Options {
    std::string SocketPath;                     // empty: ControlSocketPath() when started
    // Empty: the configured admin group (admin_group.h). Looked up for every new connection; without such a
    // group only root is privileged.
    std::string AdminGroup;
    unsigned MaxConnections = 64;               // further connections are closed at once
    unsigned PrivilegedReserve = 16;            // of MaxConnections, kept for privileged callers
    unsigned MaxPerUser = 8;                    // connections one unprivileged uid may hold
    int IdleTimeoutMs = 30000;                  // an unprivileged connection without a request is closed
    // The time idleness is measured by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> Now;
    int ReplyTimeoutMs = 5000;                  // a peer that does not take its reply is dropped
    // Decides the identity from the peer's credentials; empty means root and AdminGroup are privileged.
    std::function<CallerIdentity(const PeerCredentials&)> Identify;
  };

  explicit ControlSocketServer(ControlRequestHandler handler);
  ControlSocketServer(ControlRequestHandler handler, Options options);
  ~ControlSocketServer();
  ControlSocketServer(const ControlSocketServer&) = delete;
  ControlSocketServer& operator=(const ControlSocketServer&) = delete;

  // Creates the socket file (mode 0666: the handler decides per code) and starts accepting. Fails when
  // another server listens on the path or a file that is no socket is in the way.
  bool Start(std::string* error = nullptr);
  void Stop();

  // Connections accepted and served since Start.
  unsigned AcceptedConnections() const { return m_accepted.load(); }

 private:
  struct Connection;

  void AcceptLoop();
  void Serve(Connection& connection);
  // False on stop, on a poll failure, and once the idle timeout passed since `idleSince` (when given).
  bool WaitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> idleSince);
  void ReapFinished();
  bool Admits(const CallerIdentity& caller) const;  // counts by the identity's uid
  CallerIdentity IdentityOfPeer(const PeerCredentials& peer) const;
  std::chrono::steady_clock::time_point Now() const;

  ControlRequestHandler m_handler;
  Options m_options;
  std::string m_path;
  dev_t m_socketDev = 0;
  ino_t m_socketIno = 0;
  int m_listenFd = -1;
  int m_stopFd = -1;  // an eventfd that turns readable once Stop begins
  std::atomic<bool> m_stopping{false};
  std::atomic<unsigned> m_accepted{0};
  std::thread m_acceptThread;
  std::list<std::unique_ptr<Connection>> m_connections;  // touched by the accept thread, then by Stop
};

}  // namespace zv
