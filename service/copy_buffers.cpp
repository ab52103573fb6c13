/*
 * Buffers are allocated and freed only as a full set of equal size: a Reserve that must grow frees
 * the old set first, so earlier Buffer pointers and the data behind them are lost.
 */
#include "service/copy_buffers.h"

#include "platform/win32/memory_api.h"

namespace zv {

CopyBuffers::~CopyBuffers() { Release(); }

bool CopyBuffers::Reserve(std::uint64_t bytes) {
  if (m_data[0] && bytes <= m_bytes) return true;
  Release();
  for (std::uint8_t*& data : m_data) {
    data = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!data) {
      Release();
      return false;
    }
  }
  m_bytes = bytes;
  return true;
}

void CopyBuffers::Release() {
  for (std::uint8_t*& data : m_data) {
    if (data) VirtualFree(data, 0, MEM_RELEASE);
    data = nullptr;
  }
  m_bytes = 0;
}

}  // namespace zv
