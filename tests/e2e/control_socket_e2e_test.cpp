// The daemon's control socket end to end: requests become the control device's requests with the peer's
// identity, and no frame, however malformed, brings the daemon down.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "driver/control_codes.h"
#include "platform/host/control_wire.h"
#include "platform/host/unix_socket_address.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error_codes.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

class DaemonControlSocket : public ZenvarWorld {};

// One frame sent on a connection of its own: the reply frame, empty when the daemon closed the connection
// instead, nullopt when neither came within the bound.
std::optional<std::vector<BYTE>> Exchange(const std::vector<BYTE>& frame) {
  int error = 0;
  auto address = zv::UnixSocketAddress::For(zv::ControlSocketPath(), &error);
  if (!address) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, address->Get(), address->Size()) != 0) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::optional<std::vector<BYTE>> reply;
  // An empty frame has nothing to compare, so it goes on to the wait whatever send returns; any
  // other frame not sent whole leaves the reply at nullopt. MSG_NOSIGNAL turns a send to a closed
  // connection into an error instead of a SIGPIPE that would end the test process.
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) || frame.empty()) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up is reported in revents even though only POLLIN is asked for, so a close by the
    // daemon ends the wait as a reply does. Only a timeout or a poll error keeps nullopt.
    if (::poll(&p, 1, 10'000) == 1) {
      std::vector<BYTE> bytes(zv::CONTROL_MAX_REPLY_FRAME);
      const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
      // End of stream (0) and a reset (-1) both become an empty vector, which callers take as a
      // close.
      bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
      reply = std::move(bytes);
    }
  }
  ::close(fd);
  return reply;
}

// The lengths in the header are independent of the bytes that follow it, so a frame can contradict
// itself: input length 4 with inputBytes 3 announces one byte more than it carries.
std::vector<BYTE> Request(ULONG code, ULONG inputLength, ULONG outputLength, size_t inputBytes) {
  zv::ControlRequestHeader header{code, inputLength, outputLength};
  std::vector<BYTE> frame(reinterpret_cast<BYTE*>(&header), reinterpret_cast<BYTE*>(&header) + sizeof header);
  frame.resize(frame.size() + inputBytes, 0x5A);
  return frame;
}

TEST_F(DaemonControlSocket, MalformedAndRandomFramesGetAnErrorAndTheDaemonServesOn) {
  // The fixed seed gives the same noise in every run, so the index in a failure's trace names a
  // reproducible frame: 0 to 8 are the handwritten ones, 9 to 208 the noise.
  std::mt19937 random(20261217);
  std::vector<std::vector<BYTE>> frames = {
      {},
      {1, 2, 3},
      Request(zv::DIO_NT_GET_STAT, 4, 84, 3),
      Request(zv::DIO_NT_GET_STAT, 0, 84, 9),
      Request(zv::DIO_NT_GET_STAT, 0, zv::CONTROL_MAX_BUFFER + 1, 0),
      Request(zv::DIO_NT_SET_PARAMS, zv::CONTROL_MAX_BUFFER + 1, 0, 0),
      Request(zv::DIO_NT_SET_PARAMS, 3, 0, 3),      // a record of the wrong size
      Request(zv::DIO_NT_GET_VERSION, 0, 2, 0),     // a reply buffer too small
      Request(0xFFFFFFFF, 0, 0, 0),                 // no such code
  };
  for (int i = 0; i < 200; ++i) {
    std::vector<BYTE> noise(random() % 300);
    for (BYTE& b : noise) b = static_cast<BYTE>(random());
    frames.push_back(std::move(noise));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const auto reply = Exchange(frames[i]);
    ASSERT_TRUE(reply.has_value()) << "neither a reply nor a close";
    if (reply->empty()) continue;  // closed: the frame was malformed
    const auto header = zv::ParseControlReply(*reply, zv::CONTROL_MAX_BUFFER);
    ASSERT_TRUE(header.has_value()) << "a reply that is no frame";
    // A frame may be closed on or answered, but an answer must carry an error status; a success
    // here fails the test.
    EXPECT_TRUE(NT_ERROR(header->Status)) << std::hex << header->Status;
  }
  // Signal 0 delivers nothing and only asks whether the pid exists; the version request that
  // follows shows the daemon still answers.
  ASSERT_EQ(::kill(daemon->pid(), 0), 0) << "the daemon went";
  const auto reply = Exchange(Request(zv::DIO_NT_GET_VERSION, 0, 4, 0));
  ASSERT_TRUE(reply.has_value() && !reply->empty());
  ASSERT_TRUE(zv::ParseControlReply(*reply, 4).has_value());
}

TEST_F(DaemonControlSocket, AnUnprivilegedPeerIsRefusedStateChangesAndServedReadOnlyCodes) {
  struct Case {
    ULONG code;
    DWORD inputLength, outputLength;
    DWORD expected;  // Win32 error, 0 for success
  };
  const Case cases[] = {
      {zv::DIO_NT_GET_VERSION, 0, 4, ERROR_SUCCESS},
      {zv::DIO_NT_GET_STAT, 0, 84, ERROR_SUCCESS},
      {zv::DIO_NT_RESET_CACHE, 0, 0, ERROR_ACCESS_DENIED},
      {zv::DIO_NT_LOOKUP_CACHE, 0, 0, ERROR_ACCESS_DENIED},
      {zv::DIO_NT_SET_PARAMS, 20, 0, ERROR_ACCESS_DENIED},
  };
  // The privileged round sends the same requests and expects them all to succeed, which ties the
  // refusals of the first round to the peer's identity and not to the records.
  for (bool privileged : {false, true}) {
    ChildProcess peer([&] {
      // The user id goes last: once it is dropped, the process may no longer change its groups.
      if (!privileged && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
      HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
      if (device == INVALID_HANDLE_VALUE) return 101;
      int wrong = 0;
      for (const Case& c : cases) {
        // The input is all zeros. The spare output byte keeps the buffer non-empty for codes
        // without output, while the call still passes the true length.
        std::vector<BYTE> in(c.inputLength), out(c.outputLength + 1);
        DWORD returned = 0;
        const BOOL ok = DeviceIoControl(device, c.code, in.data(), c.inputLength, out.data(), c.outputLength,
                                        &returned, nullptr);
        const DWORD expected = privileged ? ERROR_SUCCESS : c.expected;
        if ((ok ? ERROR_SUCCESS : GetLastError()) != expected) ++wrong;
      }
      CloseHandle(device);
      // At most 5, one per case, so a count can't be mistaken for the setup failures 100 and 101.
      return wrong;
    });
    EXPECT_EQ(peer.Wait(std::chrono::seconds(60)), 0) << (privileged ? "root" : "nobody");
  }
}

}  // namespace
}  // namespace zvtest
