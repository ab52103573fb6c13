/*
 * Subscribes to process events over a netlink socket and turns the datagrams into ConnectorEvent
 * values. Subscribe has to succeed before ReceiveOne, which reads one datagram, checks its sender
 * and hands the bytes to ParseConnectorDatagram. That function walks the netlink messages and
 * passes the payload of process events to ParseEvent. Lengths are compared with the bytes at hand
 * before a record is read, so a short message ends the walk or is skipped.
 */
#include "platform/host/proc_connector.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv {

namespace {

// Copies the bytes out instead of casting the pointer, because a record inside a datagram need not
// be aligned for T.
template <typename T>
T Load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The records are declared inside an unnamed union.
using EventData = decltype(proc_event::event_data);
using ForkRecord = EventData::fork_proc_event;
using ExecRecord = EventData::exec_proc_event;
using ExitRecord = EventData::exit_proc_event;

constexpr std::size_t kHeaderLength = NLMSG_ALIGN(sizeof(nlmsghdr));
constexpr std::size_t kEventData = offsetof(proc_event, event_data);

// Appends at most one event. The size needed depends on the kind, so it is checked in each case
// and not once for the largest record.
void ParseEvent(const std::uint8_t* event, std::size_t length, std::vector<ConnectorEvent>& events) {
  if (length < kEventData) return;
  const auto what = Load<std::uint32_t>(event + offsetof(proc_event, what));
  const std::uint8_t* data = event + kEventData;
  const std::size_t size = length - kEventData;
  ConnectorEvent e;
  switch (what) {
    case proc_event::PROC_EVENT_FORK:
      if (size < sizeof(ForkRecord)) return;
      e.what = ConnectorEvent::What::Fork;
      e.parentTgid = Load<pid_t>(data + offsetof(ForkRecord, parent_tgid));
      e.pid = Load<pid_t>(data + offsetof(ForkRecord, child_pid));
      e.tgid = Load<pid_t>(data + offsetof(ForkRecord, child_tgid));
      break;
    case proc_event::PROC_EVENT_EXEC:
      if (size < sizeof(ExecRecord)) return;
      e.what = ConnectorEvent::What::Exec;
      e.pid = Load<pid_t>(data + offsetof(ExecRecord, process_pid));
      e.tgid = Load<pid_t>(data + offsetof(ExecRecord, process_tgid));
      break;
    case proc_event::PROC_EVENT_EXIT:
      // Older kernels end the record before the parent.
      if (size < offsetof(ExitRecord, parent_pid)) return;
      e.what = ConnectorEvent::What::Exit;
      e.pid = Load<pid_t>(data + offsetof(ExitRecord, process_pid));
      e.tgid = Load<pid_t>(data + offsetof(ExitRecord, process_tgid));
      // A shorter record leaves parentTgid at 0.
      if (size >= sizeof(ExitRecord)) e.parentTgid = Load<pid_t>(data + offsetof(ExitRecord, parent_tgid));
      break;
    default:
      return;
  }
  if (e.pid > 0 && e.tgid > 0) events.push_back(e);
}

}  // namespace

std::vector<ConnectorEvent> ParseConnectorDatagram(const std::uint8_t* data, std::size_t length) {
  std::vector<ConnectorEvent> events;
  std::size_t offset = 0;
  // The offset never passes length, because each step is checked before it is added; the unsigned
  // subtraction therefore cannot wrap.
  while (length - offset >= sizeof(nlmsghdr)) {
    const auto header = Load<nlmsghdr>(data + offset);
    // A length below the header size would make the payload length wrap, and a length of 0 would
    // keep the loop in place. One beyond the remaining bytes means a truncated message. In both
    // cases the events parsed so far are kept.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) break;
    const std::uint8_t* payload = data + offset + kHeaderLength;
    const std::size_t payloadLength = header.nlmsg_len - kHeaderLength;
    if (header.nlmsg_type == NLMSG_DONE && payloadLength >= sizeof(cn_msg)) {
      const auto message = Load<cn_msg>(payload);
      // The payload is known to hold a whole cn_msg here, so the subtraction in the length check
      // cannot wrap.
      if (message.id.idx == CN_IDX_PROC && message.id.val == CN_VAL_PROC &&
          message.len <= payloadLength - sizeof(cn_msg)) {
        ParseEvent(payload + sizeof(cn_msg), message.len, events);
      }
    }
    // Messages start at multiples of four bytes: one of 77 bytes moves the offset by 80. If the
    // last one comes without its padding, the next check ends the walk.
    const std::size_t next = NLMSG_ALIGN(header.nlmsg_len);
    if (next > length - offset) break;
    offset += next;
  }
  return events;
}

ProcConnector::~ProcConnector() {
  if (m_fd >= 0) close(m_fd);
}

bool ProcConnector::Subscribe() {
  // A second call keeps the open socket and does not subscribe again.
  if (m_fd >= 0) return true;
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // This is a bit mask of multicast groups; CN_IDX_PROC is 1, which selects the first group.
  address.nl_groups = CN_IDX_PROC;
  // nlmsghdr, cn_msg and the operation, back to back.
  nlmsghdr header{};
  cn_msg message{};
  const std::uint32_t op = PROC_CN_MCAST_LISTEN;
  std::uint8_t request[sizeof header + sizeof message + sizeof op];
  // The length covers the whole request: 16 bytes of nlmsghdr, 20 of cn_msg and 4 for the
  // operation make 40.
  header.nlmsg_len = sizeof request;
  header.nlmsg_type = NLMSG_DONE;
  message.id.idx = CN_IDX_PROC;
  message.id.val = CN_VAL_PROC;
  message.len = sizeof op;
  std::memcpy(request, &header, sizeof header);
  std::memcpy(request + sizeof header, &message, sizeof message);
  std::memcpy(request + sizeof header + sizeof message, &op, sizeof op);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
          static_cast<ssize_t>(sizeof request)) {
    // Closing the socket may change errno, from which the caller learns the reason.
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  m_fd = fd;
  return true;
}

ProcConnector::Receive ProcConnector::ReceiveOne(std::vector<ConnectorEvent>& events) {
  alignas(nlmsghdr) std::uint8_t buffer[8192];
  sockaddr_nl sender{};
  socklen_t senderLength = sizeof sender;
  const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Receive::Nothing;
    // After ENOBUFS the socket can still be read, so the loss is told apart from a failure that
    // ends its use.
    return errno == ENOBUFS ? Receive::Lost : Receive::Failed;
  }
  // Only the kernel speaks for the connector; anyone may send to our port.
  if (senderLength != sizeof sender || sender.nl_pid != 0) return Receive::Nothing;
  const std::vector<ConnectorEvent> parsed = ParseConnectorDatagram(buffer, static_cast<std::size_t>(n));
  events.insert(events.end(), parsed.begin(), parsed.end());
  // Returned even when the datagram held nothing of interest, so that a caller who drains the
  // socket goes on reading until Nothing.
  return Receive::Events;
}

}  // namespace zv
