/*
 * Drives DeviceIoControl on the control device against a ControlSocketServer running in the test
 * process. EchoInput puts a wanted NTSTATUS in front of a payload, and the fixture's Answer takes
 * the two apart again, so a test picks the reply by picking the input. The stall code makes Answer
 * wait for a flag that Release sets, which is how a reply comes late. A server must be started
 * before the device can be opened, and a stalled handler must be released before the server is
 * torn down, or it sits out its own wait.
 */
#include "platform/win32/device_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/utf.h"
#include "platform/host/control_socket_server.h"
#include "platform/host/control_wire.h"
#include "platform/win32/ntstatus_error.h"
#include "testsupport/private_root.h"

namespace {

using zv::CallerIdentity;
using zv::ControlReply;
using zv::ControlSocketServer;

constexpr ULONG ECHO = 1;   // replies with the status in the first 4 input bytes and the rest as output
constexpr ULONG STALL = 2;  // waits until the test lets it go, then replies like ECHO

HANDLE OpenControlDevice(const char16_t* name = u"\\\\.\\ZENVAR") {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The status is copied in host byte order, as Answer copies it out again. A payload of one byte
// gives 5 bytes, the input length several tests pass as a plain number.
std::vector<BYTE> EchoInput(NTSTATUS status, const std::vector<BYTE>& payload) {
  std::vector<BYTE> input(sizeof status + payload.size());
  std::memcpy(input.data(), &status, sizeof status);
  std::copy(payload.begin(), payload.end(), input.begin() + sizeof status);
  return input;
}

class DeviceIo : public ::testing::Test {
 protected:
  // Release comes first, so that a handler still stalled can return before the server member is
  // destroyed. The timeout lives outside the fixture and would otherwise carry over into the next
  // test.
  ~DeviceIo() override {
    Release();
    zv::win32::SetControlDeviceTimeout(zv::win32::DEFAULT_CONTROL_DEVICE_TIMEOUT_MS);
  }

  void StartServer() {
    m_server = std::make_unique<ControlSocketServer>(
        [this](ULONG code, std::span<const BYTE> in, ULONG, const CallerIdentity&) { return Answer(code, in); });
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }

  ControlReply Answer(ULONG code, std::span<const BYTE> in) {
    if (code == STALL) {
      std::unique_lock lock(m_mutex);
      // The 10 second bound ends the wait even when nobody calls Release. The flag is not cleared
      // again, so after one Release every later stall in the same test passes straight through.
      m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    }
    ControlReply reply;
    // An input too short to hold a status gets a default reply instead of a read past its end.
    if (in.size() < sizeof(NTSTATUS)) return reply;
    std::memcpy(&reply.Status, in.data(), sizeof reply.Status);
    reply.Output.assign(in.begin() + sizeof(NTSTATUS), in.end());
    reply.Information = static_cast<ULONG>(reply.Output.size());
    return reply;
  }

  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }

  zvtest::PrivateRoot m_root;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
  // Declared last and so destroyed first, while the mutex, condition variable and flag that Answer
  // uses still exist.
  std::unique_ptr<ControlSocketServer> m_server;
};

TEST_F(DeviceIo, OnlyTheControlDeviceOpensAndOnlyWhileItsSocketListens) {
  HANDLE h = OpenControlDevice();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "no socket";

  StartServer();
  // Another device name and a path below the control device are both refused with the error of a
  // missing file. The lower-case spelling further down opens, since case does not count in the
  // name.
  EXPECT_EQ(OpenControlDevice(u"\\\\.\\PhysicalDrive0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenControlDevice(u"\\\\.\\ZENVAR\\x"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  h = OpenControlDevice(u"\\\\.\\zenvar");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));

  m_server->Stop();  // the socket file is gone
  EXPECT_EQ(OpenControlDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceIo, RepliesBecomeBytesAndWin32Errors) {
  StartServer();
  HANDLE h = OpenControlDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Each status travels with three payload bytes. Success and the overflow warning deliver them,
  // so bytes is 3; the error statuses deliver none, although Answer put them into the reply all
  // the same.
  const struct {
    NTSTATUS status;
    BOOL ok;
    DWORD error;
    DWORD bytes;
  } cases[] = {
      {STATUS_SUCCESS, TRUE, ERROR_SUCCESS, 3},
      {STATUS_BUFFER_OVERFLOW, FALSE, ERROR_MORE_DATA, 3},
      {STATUS_INVALID_PARAMETER, FALSE, ERROR_INVALID_PARAMETER, 0},
      {STATUS_ACCESS_DENIED, FALSE, ERROR_ACCESS_DENIED, 0},
      {STATUS_NOT_IMPLEMENTED, FALSE, ERROR_INVALID_FUNCTION, 0},
      {STATUS_INVALID_DEVICE_REQUEST, FALSE, ERROR_INVALID_FUNCTION, 0},
      {STATUS_BUFFER_TOO_SMALL, FALSE, ERROR_INSUFFICIENT_BUFFER, 0},
      {STATUS_INVALID_LEVEL, FALSE, ERROR_INVALID_LEVEL, 0},
      {STATUS_NOT_FOUND, FALSE, ERROR_NOT_FOUND, 0},
      {static_cast<NTSTATUS>(0xC0DE0001), FALSE, ERROR_MR_MID_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> input = EchoInput(c.status, {7, 8, 9});
    BYTE out[8] = {};
    // Starting at 99 catches a call that leaves the count untouched, even in the rows that expect
    // 0.
    DWORD bytes = 99;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DeviceIoControl(h, ECHO, input.data(), static_cast<DWORD>(input.size()), out, sizeof out, &bytes,
                              nullptr),
              c.ok)
        << std::hex << c.status;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.status;
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.status;
    // The buffer is zeroed for each row, so a 0 here means the failed request left the first byte
    // alone.
    EXPECT_EQ(out[0], c.bytes ? 7 : 0) << std::hex << c.status;
    EXPECT_EQ(RtlNtStatusToDosError(c.status), c.ok ? ERROR_SUCCESS : c.error);
  }
  CloseHandle(h);
}

TEST_F(DeviceIo, RefusesWhatItCannotSend) {
  StartServer();
  HANDLE h = OpenControlDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // One byte over the limit, and really allocated, so that the length is the only thing wrong in
  // the two rows that use it.
  std::vector<BYTE> big(zv::CONTROL_MAX_BUFFER + 1);
  BYTE small[4] = {};
  // It only lends a non-null address. The device was opened with FILE_FLAG_OVERLAPPED, yet a
  // request that carries an OVERLAPPED is still expected to be refused.
  OVERLAPPED* someOverlapped = reinterpret_cast<OVERLAPPED*>(small);
  DWORD bytes = 0;
  const struct {
    HANDLE handle;
    void* in;
    DWORD inSize;
    void* out;
    DWORD outSize;
    OVERLAPPED* overlapped;
    DWORD error;
    const char* why;
  } cases[] = {
      {reinterpret_cast<HANDLE>(4000), small, 4, small, 4, nullptr, ERROR_INVALID_HANDLE, "unknown handle"},
      {h, small, 4, small, 4, someOverlapped, ERROR_INVALID_PARAMETER, "asynchronous"},
      {h, nullptr, 4, small, 4, nullptr, ERROR_INVALID_PARAMETER, "no input buffer"},
      {h, small, 4, nullptr, 4, nullptr, ERROR_INVALID_PARAMETER, "no output buffer"},
      {h, big.data(), static_cast<DWORD>(big.size()), small, 4, nullptr, ERROR_INVALID_PARAMETER, "input too long"},
      {h, small, 4, big.data(), static_cast<DWORD>(big.size()), nullptr, ERROR_INVALID_PARAMETER, "output too long"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DeviceIoControl(c.handle, ECHO, c.in, c.inSize, c.out, c.outSize, &bytes, c.overlapped)) << c.why;
    EXPECT_EQ(GetLastError(), c.error) << c.why;
  }
  CloseHandle(h);

  // A file's handle is valid but has no control requests, so the error differs from the
  // ERROR_INVALID_HANDLE of an unknown handle.
  zvtest::TempDir dir("dev");
  HANDLE file = CreateFileW(zv::Utf8ToUtf16(dir / "f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(file, ECHO, small, 4, small, 4, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(file);
}

TEST_F(DeviceIo, LostRepliesDropTheConnectionAndTheNextRequestConnectsAgain) {
  // Far below the 10 seconds Answer may stall, so the first request is sure to run out of time.
  zv::win32::SetControlDeviceTimeout(100);
  StartServer();
  HANDLE h = OpenControlDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // Payload 1 here and payload 2 in the next request let the check on out[0] tell a stale reply
  // from the right one.
  std::vector<BYTE> stalled = EchoInput(STATUS_SUCCESS, {1});
  BYTE out[4] = {};
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(h, STALL, stalled.data(), 5, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  Release();
  // Only the stalled request is meant to time out; on a busy machine an echo can take longer than 100 ms.
  zv::win32::SetControlDeviceTimeout(zv::win32::DEFAULT_CONTROL_DEVICE_TIMEOUT_MS);

  // The late reply to the stalled request must not pass for the reply to this one.
  std::vector<BYTE> next = EchoInput(STATUS_SUCCESS, {2});
  ASSERT_TRUE(DeviceIoControl(h, ECHO, next.data(), 5, out, sizeof out, &bytes, nullptr)) << GetLastError();
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(out[0], 2);

  m_server->Stop();
  // Asked twice, because the first request still has a connection to lose while the second starts
  // without one. Both have to end in the same error.
  EXPECT_FALSE(DeviceIoControl(h, ECHO, next.data(), 5, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "nobody listens";
  EXPECT_FALSE(DeviceIoControl(h, ECHO, next.data(), 5, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  StartServer();
  // The same handle works again as soon as a server listens: it outlives the connections made for
  // it.
  EXPECT_TRUE(DeviceIoControl(h, ECHO, next.data(), 5, out, sizeof out, &bytes, nullptr)) << GetLastError();
  CloseHandle(h);
}

// The server restarts between two requests, as the daemon does: the connection the old one took is dead, and
// the next request reaches the new one all the same, once.
TEST_F(DeviceIo, ARequestAfterTheServerRestartedReachesTheNewOne) {
  StartServer();
  HANDLE h = OpenControlDevice();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> input = EchoInput(STATUS_SUCCESS, {7});
  BYTE out[4] = {};
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h, ECHO, input.data(), 5, out, sizeof out, &bytes, nullptr)) << GetLastError();
  m_server->Stop();
  StartServer();
  // The first echo already left 7 here; without clearing it, the check below would pass even if no
  // byte arrived.
  out[0] = 0;
  EXPECT_TRUE(DeviceIoControl(h, ECHO, input.data(), 5, out, sizeof out, &bytes, nullptr)) << GetLastError();
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(out[0], 7);
  // StartServer replaced m_server, so this counts connections to the new server alone. Exactly one
  // shows that the request reached it without a second attempt.
  EXPECT_EQ(m_server->AcceptedConnections(), 1u);
  CloseHandle(h);
}

}  // namespace
