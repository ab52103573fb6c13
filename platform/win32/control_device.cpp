/*
 * Carries DeviceIoControl calls over a Unix socket to the driver's control socket. OpenDevice
 * checks the name, connects and puts a ControlDeviceObject in the handle table; DeviceIoControl
 * finds it there, checks the buffers and calls Transact, which sends one request packet and waits
 * for one reply packet. The object's mutex is held for the whole exchange, so threads sharing a
 * handle take turns. Failures come back as FALSE or INVALID_HANDLE_VALUE with the cause in the
 * last error.
 */
#include "platform/win32/control_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/host/control_wire.h"
#include "platform/host/unix_socket_address.h"
#include "platform/win32/device_io.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/ntstatus_error.h"

namespace zv::win32 {

namespace {

constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";
constexpr std::u16string_view CONTROL_DEVICE = u"ZENVAR";

// Read when a connection is made, so a change leaves open connections with the old limit.
std::atomic<int> g_timeoutMs{DEFAULT_CONTROL_DEVICE_TIMEOUT_MS};

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

DWORD ErrorOfConnect(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;  // no driver listens
    // The send timeout also bounds connect: it ran out while the listener's backlog was full.
    case EAGAIN: return ERROR_SEM_TIMEOUT;
    default: return Win32ErrorFromErrno(err);
  }
}

DWORD ErrorOfTransfer(int err) {
  // EAGAIN is how an expired socket timeout shows. Anything else, including the 0 passed for a
  // closed peer or a short send, counts as a device that is gone.
  return err == EAGAIN || err == EWOULDBLOCK ? ERROR_SEM_TIMEOUT : ERROR_DEV_NOT_EXIST;
}

// One connection to the control socket. Requests on it are strictly one at a time, so each reply pairs with
// its request; a connection that lost a reply (timeout, peer gone, garbage) is dropped and the next request
// connects afresh.
class ControlDeviceObject : public KernelObject {
 public:
  explicit ControlDeviceObject(std::string path) : m_path(std::move(path)) {}
  ~ControlDeviceObject() override { Drop(); }

  DWORD Connect() {
    std::lock_guard lock(m_mutex);
    return ConnectLocked();
  }

  BOOL Transact(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
    std::lock_guard lock(m_mutex);
    // Noted before ConnectLocked, which may open a new socket: only a connection left from an
    // earlier call can have gone stale and earn a second try.
    const bool earlierConnection = m_fd >= 0;
    if (const DWORD error = ConnectLocked(); error != ERROR_SUCCESS) return Fail(error);

    ControlRequestHeader request{code, inSize, outSize};
    // Header and input leave in one sendmsg, so they arrive as a single packet.
    iovec parts[2] = {{&request, sizeof request}, {const_cast<void*>(in), inSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t n = Send(message);
    // The driver that took this connection is gone (its daemon restarted) and the request reached nobody: it goes
    // to the driver listening now, on a new connection.
    if (n < 0 && earlierConnection && PeerClosed(errno)) {
      Drop();
      if (const DWORD error = ConnectLocked(); error != ERROR_SUCCESS) return Fail(error);
      n = Send(message);
    }
    if (n != static_cast<ssize_t>(sizeof request + inSize)) return DropAndFail(ErrorOfTransfer(n < 0 ? errno : 0));

    // A sequenced-packet socket delivers one message per receive and discards what does not fit,
    // so the buffer is sized for the largest frame.
    m_reply.resize(CONTROL_MAX_REPLY_FRAME);
    iovec whole{m_reply.data(), m_reply.size()};
    msghdr answer{};
    answer.msg_iov = &whole;
    answer.msg_iovlen = 1;
    do n = ::recvmsg(m_fd, &answer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return DropAndFail(ErrorOfTransfer(n < 0 ? errno : 0));
    const std::span<const BYTE> frame(m_reply.data(), static_cast<std::size_t>(n));
    const auto reply = (answer.msg_flags & MSG_TRUNC) ? std::nullopt : ParseControlReply(frame, outSize);
    if (!reply) return DropAndFail(ERROR_INVALID_DATA);

    // Data and count are handed over before the status is looked at, so a failing status can still
    // carry output. The test avoids a copy to a null buffer when there is nothing to copy.
    if (reply->Information > 0) std::memcpy(out, frame.data() + sizeof(ControlReplyHeader), reply->Information);
    if (bytesReturned) *bytesReturned = reply->Information;
    // The exchange itself was complete, so the connection is kept.
    if (!NT_SUCCESS(reply->Status)) return Fail(RtlNtStatusToDosError(reply->Status));
    return TRUE;
  }

 private:
  static bool PeerClosed(int err) {
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNREFUSED;
  }

  ssize_t Send(const msghdr& message) const {
    ssize_t n;
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by default ends the
    // process.
    do n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }

  BOOL DropAndFail(DWORD error) {
    Drop();
    return Fail(error);
  }

  void Drop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  DWORD ConnectLocked() {
    if (m_fd >= 0) return ERROR_SUCCESS;
    int err = 0;
    const auto address = UnixSocketAddress::For(m_path, &err);
    if (!address) return ErrorOfConnect(err);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    const int ms = g_timeoutMs.load();
    // For example, 1500 ms becomes 1 s and 500000 us.
    const timeval timeout{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::connect(fd, address->Get(), address->Size()) != 0) {
      // Saved first, as close may overwrite errno.
      err = errno;
      ::close(fd);
      return ErrorOfConnect(err);
    }
    m_fd = fd;
    return ERROR_SUCCESS;
  }

  const std::string m_path;
  std::mutex m_mutex;
  int m_fd = -1;
  std::vector<BYTE> m_reply;
};

}  // namespace

// A zero socket timeout would mean no limit, so the smallest value is 1 ms.
void SetControlDeviceTimeout(int milliseconds) { g_timeoutMs = milliseconds > 0 ? milliseconds : 1; }

bool IsDevicePath(std::u16string_view path) {
  return path.size() >= DEVICE_PREFIX.size() && path.substr(0, DEVICE_PREFIX.size()) == DEVICE_PREFIX;
}

HANDLE OpenDevice(std::u16string_view path, DWORD creationDisposition) {
  // The path must already have passed IsDevicePath, since substr throws on one shorter than the
  // prefix.
  if (!SameName(path.substr(DEVICE_PREFIX.size()), CONTROL_DEVICE)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto device = std::make_shared<ControlDeviceObject>(ControlSocketPath());
  if (const DWORD error = device->Connect(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(device));
}

}  // namespace zv::win32

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped) {
  using namespace zv::win32;
  // Cleared first so that a failure before a reply arrives reports 0 bytes.
  if (bytesReturned) *bytesReturned = 0;
  // Holding the shared pointer keeps the object alive through the exchange even if another thread
  // closes the handle.
  const auto object = LookupHandle(device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto control = std::dynamic_pointer_cast<ControlDeviceObject>(object);
  if (!control) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // A null buffer is accepted only with size 0. Overlapped calls are refused, since Transact
  // blocks until the reply or the timeout.
  if (overlapped || (inBufferSize && !inBuffer) || (outBufferSize && !outBuffer) ||
      inBufferSize > zv::CONTROL_MAX_BUFFER || outBufferSize > zv::CONTROL_MAX_BUFFER) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return control->Transact(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
}
