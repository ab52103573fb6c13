// The owner of one kernel handle: closes it when it is replaced, closed or destroyed.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

class HandleHolder {
 public:
  HandleHolder() = default;
  ~HandleHolder() { Close(); }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;

  // Neither null nor INVALID_HANDLE_VALUE.
  bool IsValid() const;
  explicit operator bool() const { return IsValid(); }
  void Close();
  // Closes the held handle when valid, then keeps `handle`, valid or not.
  HandleHolder& Attach(HANDLE handle);
  HANDLE Set(HANDLE handle) { return Attach(handle).Get(); }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace zv
