/*
 * Converts between a list of UTF-16 paths and the flat byte block of a file drop. Numbers and
 * characters are written and read byte by byte, low byte first, so neither alignment nor the
 * host's byte order matters.
 */
#include "ui/hdrop.h"

namespace zv::ui {
namespace {

void PutU32(std::vector<BYTE>& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

std::uint32_t GetU32(std::span<const BYTE> in, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[offset + static_cast<std::size_t>(i)]) << (8 * i);
  return value;
}

constexpr std::size_t kWideFlagOffset = 16;

}  // namespace

std::vector<BYTE> BuildHDrop(const std::vector<std::u16string>& paths) {
  // One path of 4 characters takes 20 + 2 + 10 = 32 bytes.
  std::size_t size = kHDropHeaderSize + 2;
  for (const std::u16string& path : paths) size += 2 * path.size() + 2;
  std::vector<BYTE> block(size, 0);
  PutU32(block, 0, kHDropHeaderSize);
  PutU32(block, kWideFlagOffset, 1);
  std::size_t at = kHDropHeaderSize;
  for (const std::u16string& path : paths) {
    for (char16_t c : path) {
      block[at++] = static_cast<BYTE>(c);
      block[at++] = static_cast<BYTE>(c >> 8);
    }
    // The block starts zeroed, so skipping two bytes leaves the path's terminating 0.
    at += 2;
  }
  return block;
}

std::vector<std::u16string> ReadHDrop(std::span<const BYTE> block) {
  std::vector<std::u16string> paths;
  if (block.size() < kHDropHeaderSize || GetU32(block, kWideFlagOffset) == 0) return paths;
  std::size_t at = GetU32(block, 0);
  std::u16string path;
  while (at + 1 < block.size()) {
    const char16_t c = static_cast<char16_t>(block[at] | block[at + 1] << 8);
    at += 2;
    if (c != 0) {
      path += c;
    } else if (path.empty()) {
      // A 0 with no characters before it ends the list.
      break;
    } else {
      paths.push_back(std::move(path));
      // A moved-from string has an unspecified value, so it is emptied for the next path.
      path.clear();
    }
  }
  return paths;
}

}  // namespace zv::ui
