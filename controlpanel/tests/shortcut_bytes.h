// Shortcut (.lnk) files built byte by byte for tests: a header with its flags, an ID list, a LinkInfo with a
// local target, and the counted strings that follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvtest::shortcut {

constexpr uint32_t kIdList = 0x1, kLinkInfo = 0x2, kName = 0x4, kRelative = 0x8, kWorkDir = 0x10, kArgs = 0x20,
                   kIcon = 0x40, kUnicode = 0x80;

inline std::string U16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string U32(uint32_t v) { return U16(uint16_t(v)) + U16(uint16_t(v >> 16)); }
inline void Patch(std::string& bytes, size_t at, uint32_t v) { bytes.replace(at, 4, U32(v)); }

inline std::string Header(uint32_t flags, int32_t iconIndex = 0) {
  std::string h = U32(0x4C);
  const unsigned char id[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  h.append(reinterpret_cast<const char*>(id), 16);
  h += U32(flags);
  h.resize(76, '\0');
  Patch(h, 56, uint32_t(iconIndex));
  return h;
}

inline std::string IdList() { return U16(6) + U16(4) + "ab" + U16(0); }

// The seven u32 fields by position in the LinkInfo header.
enum LinkInfoField { Size, HeaderSize, Flags, VolumeId, LocalBase, Network, Suffix };

// A local-target LinkInfo: fixed header, a volume ID, the base path and the suffix, each 8-bit and terminated.
inline std::string LinkInfo(const std::string& base, const std::string& suffix = "") {
  const std::string volume = U32(16) + U32(3) + U32(0x1234) + U32(16);
  const uint32_t volumeAt = 28, baseAt = volumeAt + uint32_t(volume.size());
  const uint32_t suffixAt = baseAt + uint32_t(base.size()) + 1;
  std::string info = U32(0) + U32(28) + U32(1) + U32(volumeAt) + U32(baseAt) + U32(0) + U32(suffixAt);
  info += volume + base + '\0' + suffix + '\0';
  Patch(info, 0, uint32_t(info.size()));
  return info;
}

inline std::string Wide(std::u16string_view text) {
  std::string bytes = U16(uint16_t(text.size()));
  for (char16_t c : text) bytes += U16(uint16_t(c));
  return bytes;
}
inline std::string Narrow(std::string_view text) { return U16(uint16_t(text.size())) + std::string(text); }

// A LinkInfo whose target is on a network share: the share's name and the common path suffix.
inline std::string NetworkLinkInfo(const std::string& share, const std::string& suffix) {
  std::string link = U32(0) + U32(0) + U32(20) + U32(0) + U32(0) + share + '\0';
  Patch(link, 0, uint32_t(link.size()));
  const uint32_t linkAt = 28, suffixAt = linkAt + uint32_t(link.size());
  std::string info = U32(0) + U32(28) + U32(2) + U32(0) + U32(0) + U32(linkAt) + U32(suffixAt);
  info += link + suffix + '\0';
  Patch(info, 0, uint32_t(info.size()));
  return info;
}

}  // namespace zvtest::shortcut
