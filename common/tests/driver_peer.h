// The driver's end of the control socket for tests, in-process on a private root: the socket server with the
// real control dispatch over recording handlers. The caller identity is set by the test, not by the uid the
// test runs as.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/control_dispatch.h"
#include "driver/tests/fake_control_handlers.h"
#include "platform/host/control_socket_server.h"
#include "testsupport/private_root.h"

namespace zvtest {

class DriverPeer {
 public:
  zv::test::FakeControlHandlers handlers;
  zv::CallerIdentity identity{0, true};

  void Start() {
    zv::ControlSocketServer::Options options;
    options.Identify = [this](const zv::PeerCredentials&) { return identity; };
    m_server = std::make_unique<zv::ControlSocketServer>(
        [this](ULONG code, std::span<const BYTE> in, ULONG outLen, const zv::CallerIdentity& caller) {
          return Dispatch(code, in, outLen, caller);
        },
        options);
    std::string error;
    ASSERT_TRUE(m_server->Start(&error)) << error;
  }
  void Stop() { m_server.reset(); }
  unsigned Connections() const { return m_server ? m_server->AcceptedConnections() : 0; }
  // The private root the peer serves in, for the volumes of a test.
  PrivateRoot& Root() { return m_root; }

 private:
  // One system buffer for input and output, as the control device has it.
  zv::ControlReply Dispatch(ULONG code, std::span<const BYTE> in, ULONG outLen, const zv::CallerIdentity& caller) {
    std::vector<BYTE> buffer(std::max<std::size_t>({in.size(), outLen, 1}));
    std::copy(in.begin(), in.end(), buffer.begin());
    const zv::ControlStatus result =
        zv::DeviceIoControlDispatch(handlers, code, buffer.data(), static_cast<ULONG>(in.size()), buffer.data(),
                                    outLen, caller, zv::ControlPath::Request);
    return {result.Status, static_cast<ULONG>(result.Information), std::move(buffer)};
  }

  PrivateRoot m_root;
  std::unique_ptr<zv::ControlSocketServer> m_server;
};

}  // namespace zvtest
