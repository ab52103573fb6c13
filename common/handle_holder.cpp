#include "common/handle_holder.h"

#include "platform/win32/handle_table.h"

namespace zv {

bool HandleHolder::IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

void HandleHolder::Close() {
  if (IsValid()) CloseHandle(m_handle);
  m_handle = nullptr;
}

HandleHolder& HandleHolder::Attach(HANDLE handle) {
  Close();
  m_handle = handle;
  return *this;
}

}  // namespace zv
