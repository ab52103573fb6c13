// The owner of one kernel handle: it closes the handle when it is replaced, closed or destroyed.
#pragma once

#include "platform/win32/handle_table.h"

namespace zv {

class HandleHolder {
 public:
  HandleHolder() = default;
  ~HandleHolder() { Close(); }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;

  // Neither null nor INVALID_HANDLE_VALUE.
  bool IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return IsValid(); }

  void Close();
  // Closes the held handle, then keeps this one, valid or not.
  HandleHolder& Attach(HANDLE handle);
  // Attach, returning the kept handle: holder.Set(CreateFileW(...)).
  HANDLE Set(HANDLE handle);
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace zv
