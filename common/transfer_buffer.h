// The staging buffer of every directory transfer: page aligned, as unbuffered I/O requires.
#pragma once

#include "common/aligned_buffer.h"

#include <cstdint>

namespace zv {

class TransferBuffer {
 public:
  static constexpr std::uint32_t kSize = 0x80000;

  // Null when the allocation failed; the first transfer through the buffer then fails.
  std::uint8_t* Data() const { return m_memory.Data(); }
  // Reading: unread bytes, which always end at the buffer's end. Writing: bytes staged from the start.
  std::uint32_t FillCount = 0;

 private:
  AlignedBuffer m_memory{kSize};
};

}  // namespace zv
