// The page-aligned buffers through which a cache device copies files: one is read into while the others are
// written out. They grow to the largest chunk asked for and are kept for the device's later files.
#pragma once

#include <cstdint>

namespace zv {

class CopyBuffers {
 public:
  CopyBuffers() = default;
  ~CopyBuffers();
  CopyBuffers(const CopyBuffers&) = delete;
  CopyBuffers& operator=(const CopyBuffers&) = delete;

  // Both buffers hold at least `bytes`; false (and none kept) when the memory cannot be had.
  bool Reserve(std::uint64_t bytes);
  static constexpr unsigned kCount = 3;
  std::uint8_t* Buffer(unsigned index) const { return m_data[index % kCount]; }

 private:
  void Release();

  std::uint8_t* m_data[kCount] = {};
  std::uint64_t m_bytes = 0;
};

}  // namespace zv
