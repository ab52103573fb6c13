// The kernel's process events (netlink proc connector): forks, execs and exits of every process, for a
// listener with CAP_NET_ADMIN in the initial network namespace.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

struct ConnectorEvent {
  enum class What { Fork, Exec, Exit };
  What what = What::Fork;
  pid_t pid = 0;     // the thread (for a fork: the new one)
  pid_t tgid = 0;    // its process
  pid_t parentTgid = 0;  // fork: the parent process; exit: the parent when the kernel tells it, else 0

  bool operator==(const ConnectorEvent&) const = default;
};

// The process events of one datagram from the kernel; other events and malformed or truncated messages are
// left out.
std::vector<ConnectorEvent> ParseConnectorDatagram(const std::uint8_t* data, std::size_t length);

class ProcConnector {
 public:
  ProcConnector() = default;
  ~ProcConnector();
  ProcConnector(const ProcConnector&) = delete;
  ProcConnector& operator=(const ProcConnector&) = delete;

  // Opens the socket and asks for the events; false with errno set when it is refused (no privilege, no
  // connector in this kernel or namespace).
  bool Subscribe();
  int Fd() const { return m_fd; }

  enum class Receive { Events, Nothing, Lost, Failed };
  // Reads one datagram without waiting and appends its events. Lost: the socket's buffer ran over and events
  // were dropped. Datagrams that do not come from the kernel are ignored.
  Receive ReceiveOne(std::vector<ConnectorEvent>& events);

 private:
  int m_fd = -1;
};

}  // namespace zv
