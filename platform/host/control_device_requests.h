// The control socket's requests as the driver's control device receives them: each one an open of the device
// and a device-control request on it (the fast path first, then a request packet, each reply bounded), sent by a
// thread that acts for the caller (zvnt::RequestorScope), so that the device learns who asks from
// zvnt::CurrentRequestor(). Without the device (a driver that did not load, or loaded without it) every request
// fails with STATUS_OBJECT_NAME_NOT_FOUND, as an open of it would.
#pragma once

#include <string>

#include "platform/host/control_socket_server.h"
#include "platform/nt/device_io_control.h"

namespace zv {

inline constexpr char16_t CONTROL_DEVICE_NAME[] = u"\\Device\\ZenvarCnt";

class ControlDeviceRequests {
 public:
  explicit ControlDeviceRequests(std::u16string deviceName = CONTROL_DEVICE_NAME, ULONG timeoutMs = zvnt::DEVICE_CONTROL_TIMEOUT_MS);

  ControlReply operator()(ULONG code, std::span<const BYTE> input, ULONG outputLength,
                          const CallerIdentity& caller) const;

 private:
  std::u16string m_device;
  ULONG m_timeoutMs;
};

}  // namespace zv
