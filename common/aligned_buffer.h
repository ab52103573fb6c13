// Page-aligned memory for unbuffered transfers, freed with its owner; Data() is null when it could not be had.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  std::uint8_t* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

 private:
  std::uint8_t* m_data;
  std::size_t m_size;
};

}  // namespace zv
