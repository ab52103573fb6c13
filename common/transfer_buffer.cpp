/*
 * Holds kSize bytes from construction to destruction; MEM_RELEASE takes a size of 0 and frees the
 * whole reservation.
 */
#include "common/transfer_buffer.h"

#include "platform/win32/memory_api.h"

namespace zv {

TransferBuffer::TransferBuffer()
    : m_data(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}

TransferBuffer::~TransferBuffer() {
  if (m_data) VirtualFree(m_data, 0, MEM_RELEASE);
}

}  // namespace zv
