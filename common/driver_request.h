// DriverRequest: a request object that pairs an in-record with an out-record (NoRecord where the shape has
// none) and sends them over the driver link. The records start zero-filled; the caller fills the in-record
// before TrySet or TryTransact and reads the out-record after a successful query. The try-variants turn a
// CMyException into false (TrySignal into nothing); the others let it through.
#pragma once

#include <cstring>
#include <type_traits>

#include "common/driver_link.h"

namespace zv {

// The empty placeholder of a shape without an in-record or out-record; never sent.
struct NoRecord {};

template <class TIn = NoRecord, class TOut = NoRecord>
class DriverRequest : public CDriverLink {
  static constexpr bool HAS_IN = !std::is_same_v<TIn, NoRecord>;
  static constexpr bool HAS_OUT = !std::is_same_v<TOut, NoRecord>;
  static_assert(std::is_trivially_copyable_v<TIn> && std::is_trivially_copyable_v<TOut>);

 public:
  DriverRequest() {
    std::memset(static_cast<void*>(&InRecord), 0, sizeof InRecord);
    std::memset(static_cast<void*>(&OutRecord), 0, sizeof OutRecord);
  }

  TIn InRecord;
  TOut OutRecord;

  // In-size: the in-record's size when `in` is given, else 0. Out-size: 0 without `out`, else outSize, or
  // the out-record's size when outSize is 0. The bytes returned; throws CMyException.
  DWORD Send(ULONG code, const TIn* in, void* out, DWORD outSize) {
    const DWORD inSize = in ? static_cast<DWORD>(sizeof(TIn)) : 0;
    const DWORD outBytes = !out ? 0 : outSize ? outSize : static_cast<DWORD>(sizeof(TOut));
    return DeviceIoControl(code, in, inSize, out, outBytes);
  }

  DWORD Query(ULONG code, void* out = nullptr, DWORD outSize = 0)
    requires HAS_OUT
  {
    return Send(code, nullptr, out ? out : &OutRecord, outSize);
  }

  // True when the request succeeded and returned at least one byte.
  bool TryQuery(ULONG code, void* out = nullptr, DWORD outSize = 0)
    requires HAS_OUT
  {
    try {
      return Query(code, out, outSize) > 0;
    } catch (const CMyException&) {
      return false;
    }
  }

  bool TryTransact(ULONG code, void* out = nullptr, DWORD outSize = 0)
    requires(HAS_IN && HAS_OUT)
  {
    try {
      return Send(code, &InRecord, out ? out : &OutRecord, outSize) > 0;
    } catch (const CMyException&) {
      return false;
    }
  }

  // True on success, whatever the byte count.
  bool TrySet(ULONG code)
    requires HAS_IN
  {
    try {
      Send(code, &InRecord, nullptr, 0);
      return true;
    } catch (const CMyException&) {
      return false;
    }
  }

  void Signal(ULONG code) { Send(code, nullptr, nullptr, 0); }

  void TrySignal(ULONG code) {
    try {
      Signal(code);
    } catch (const CMyException&) {
    }
  }
};

}  // namespace zv
