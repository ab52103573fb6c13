// Sending a control request the way the control device does: one system buffer on the request path.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/control_dispatch.h"
#include "driver/tests/fake_control_handlers.h"

namespace zv::test {

inline constexpr CallerIdentity ROOT{0, true};
inline constexpr CallerIdentity USER{1000, false};

template <class T>
std::vector<BYTE> BytesOf(const T& record) {
  std::vector<BYTE> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

template <class T>
T RecordOf(const std::vector<BYTE>& bytes) {
  T record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// A field of a packed record, by value: gtest would otherwise bind a misaligned reference to it.
template <class T>
T Val(T value) {
  return value;
}

struct Sent {
  ControlStatus Result;
  std::vector<BYTE> Buffer;  // the system buffer after the call
};

inline Sent SendRequest(ControlHandlers& h, ULONG code, const std::vector<BYTE>& input, ULONG outputLength,
                        const CallerIdentity& caller = ROOT) {
  std::vector<BYTE> buffer(std::max<std::size_t>(input.size(), outputLength));
  std::copy(input.begin(), input.end(), buffer.begin());
  const ControlStatus result =
      DeviceIoControlDispatch(h, code, buffer.data(), static_cast<ULONG>(input.size()), buffer.data(),
                              outputLength, caller, ControlPath::Request);
  return {result, buffer};
}

}  // namespace zv::test
