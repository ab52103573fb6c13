// The staging buffer of every directory transfer: page aligned, as unbuffered I/O requires.
#pragma once

#include <cstdint>

namespace zv {

class TransferBuffer {
 public:
  static constexpr std::uint32_t kSize = 0x80000;

  TransferBuffer();
  ~TransferBuffer();
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;

  // Null when the allocation failed; the first transfer through the buffer then fails.
  std::uint8_t* Data() const { return m_data; }
  // Reading: unread bytes, which always end at the buffer's end. Writing: bytes staged from the start.
  std::uint32_t FillCount = 0;

 private:
  std::uint8_t* m_data;
};

}  // namespace zv
