// Control codes: device type, function, transfer method and access packed into 32 bits.
#pragma once

#include "platform/base/win_types.h"

constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;

constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG FILE_WRITE_ACCESS = 2;

// Nothing is masked, so function must fit 12 bits, and method and access 2 each. CTL_CODE(0x22,
// 0x800, 0, 0) gives 0x220000 | 0x2000 = 0x222000.
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
// The method is the lowest two bits: 0x222003 gives 3.
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) { return code & 3; }
