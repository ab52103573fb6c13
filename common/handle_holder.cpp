/*
 * Closes the held handle and resets it to null before Attach or Set keeps another.
 */
#include "common/handle_holder.h"

namespace zv {

void HandleHolder::Close() {
  if (IsValid()) CloseHandle(m_handle);
  m_handle = nullptr;
}

HandleHolder& HandleHolder::Attach(HANDLE handle) {
  Close();
  m_handle = handle;
  return *this;
}

HANDLE HandleHolder::Set(HANDLE handle) { return Attach(handle).Get(); }

}  // namespace zv
