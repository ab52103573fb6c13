/*
 * Backs the buffer with whole pages from VirtualAlloc.
 */
#include "common/aligned_buffer.h"

#include "platform/win32/memory_api.h"

namespace zv {

// m_size tests m_data, so m_data must stay declared first.
AlignedBuffer::AlignedBuffer(std::size_t size)
    : m_data(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
      m_size(m_data ? size : 0) {}

AlignedBuffer::~AlignedBuffer() {
  if (m_data) VirtualFree(m_data, 0, MEM_RELEASE);
}

}  // namespace zv
