#include "controlpanel/shortcut_file.h"

#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/whole_file.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace zv {

namespace {

constexpr size_t kHeaderBytes = 0x4C;
constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr size_t kFlagsAt = 20;
constexpr size_t kIconIndexAt = 56;

constexpr uint32_t HasLinkTargetIDList = 0x1;
constexpr uint32_t HasLinkInfo = 0x2;
constexpr uint32_t HasName = 0x4;
constexpr uint32_t HasRelativePath = 0x8;
constexpr uint32_t HasWorkingDir = 0x10;
constexpr uint32_t HasArguments = 0x20;
constexpr uint32_t HasIconLocation = 0x40;
constexpr uint32_t IsUnicode = 0x80;

constexpr uint32_t VolumeIDAndLocalBasePath = 0x1;
constexpr uint32_t CommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr size_t kLinkInfoFixedBytes = 28;  // seven u32

constexpr size_t kPathChars = 260;  // with the terminating null
// Far above anything the format's fields can describe in practice; keeps a stray large file out of memory.
constexpr size_t kMaxShortcutBytes = 1 << 20;

uint32_t U32At(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

uint16_t U16At(std::string_view bytes, size_t at) {
  return uint16_t(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// 8-bit text of the file: UTF-8 when it is well formed, else one byte per character (Latin-1), so no byte is
// lost or merged with another.
std::u16string FromEightBit(std::string_view text) {
  if (auto utf16 = Utf8ToUtf16Strict(text)) return *utf16;
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(char16_t(static_cast<unsigned char>(c)));
  return wide;
}

std::u16string FromUtf16Le(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) wide.push_back(char16_t(U16At(bytes, at)));
  return wide;
}

// The null-terminated string at offset inside the section; nullopt when no null ends it there.
std::optional<std::string_view> TerminatedAt(std::string_view section, uint32_t offset) {
  const size_t end = section.find('\0', offset);
  if (end == std::string_view::npos) return std::nullopt;
  return section.substr(offset, end - offset);
}

constexpr size_t kNetworkLinkFixedBytes = 20;  // size, flags, net name, device name, provider type

// The share name of a CommonNetworkRelativeLink structure that starts at offset inside the LinkInfo.
std::optional<std::string_view> NetworkShareAt(std::string_view info, uint32_t offset) {
  if (info.size() - offset < kNetworkLinkFixedBytes) return std::nullopt;
  const uint32_t size = U32At(info, offset);
  if (size < kNetworkLinkFixedBytes || size > info.size() - offset) return std::nullopt;
  const std::string_view link = info.substr(offset, size);
  const uint32_t netNameOffset = U32At(link, 8);
  if (netNameOffset < kNetworkLinkFixedBytes || netNameOffset >= link.size()) return std::nullopt;
  return TerminatedAt(link, netNameOffset);
}

// The target of a LinkInfo structure given exactly its LinkInfoSize bytes. Every offset must lie after the
// structure's header and inside it.
bool TargetFromLinkInfo(std::string_view info, ShortcutTargets targets, std::u16string* target) {
  const uint32_t headerSize = U32At(info, 4);
  const uint32_t flags = U32At(info, 8);
  const uint32_t volumeIdOffset = U32At(info, 12);
  const uint32_t localBasePathOffset = U32At(info, 16);
  const uint32_t networkOffset = U32At(info, 20);
  const uint32_t suffixOffset = U32At(info, 24);
  if (headerSize < kLinkInfoFixedBytes || headerSize > info.size()) return false;
  const auto inside = [&](uint32_t offset) { return offset >= headerSize && offset < info.size(); };
  if ((flags & VolumeIDAndLocalBasePath) == 0) {
    // Network targets are left to the resolver's fallback.
    if (targets != ShortcutTargets::LocalOrNetwork || (flags & CommonNetworkRelativeLinkAndPathSuffix) == 0)
      return false;
    if (!inside(networkOffset) || !inside(suffixOffset)) return false;
    const auto share = NetworkShareAt(info, networkOffset);
    const auto suffix = TerminatedAt(info, suffixOffset);
    if (!share || !suffix || share->empty()) return false;
    std::u16string joined = FromEightBit(*share);
    if (!suffix->empty() && joined.back() != u'\\') joined += u'\\';
    joined += FromEightBit(*suffix);
    if (joined.size() >= kPathChars) return false;
    *target = std::move(joined);
    return true;
  }
  if (!inside(volumeIdOffset) || !inside(localBasePathOffset) || !inside(suffixOffset)) return false;
  if ((flags & CommonNetworkRelativeLinkAndPathSuffix) != 0 && !inside(networkOffset)) return false;
  const auto base = TerminatedAt(info, localBasePathOffset);
  const auto suffix = TerminatedAt(info, suffixOffset);
  if (!base || !suffix) return false;
  std::u16string joined = FromEightBit(*base) + FromEightBit(*suffix);
  // A cut path would name another file.
  if (joined.size() >= kPathChars) return false;
  *target = std::move(joined);
  return true;
}

}  // namespace

bool ParseShortcutBytes(std::string_view bytes, ShortcutFileFields* out, ShortcutTargets targets) {
  if (bytes.size() < kHeaderBytes) return false;
  if (U32At(bytes, 0) != kHeaderSize || std::memcmp(bytes.data() + 4, kLinkClassId, sizeof kLinkClassId) != 0)
    return false;
  ShortcutFileFields fields;
  const uint32_t flags = U32At(bytes, kFlagsAt);
  fields.hasIconLocation = (flags & HasIconLocation) != 0;
  // Advertised shortcuts (installer) and shell-namespace targets (ID list alone) have no counterpart here.
  if ((flags & HasLinkInfo) == 0) return false;
  fields.iconIndex = static_cast<int32_t>(U32At(bytes, kIconIndexAt));

  size_t at = kHeaderBytes;
  const auto left = [&] { return bytes.size() - at; };
  if ((flags & HasLinkTargetIDList) != 0) {
    if (left() < 2) return false;
    const size_t idListSize = U16At(bytes, at);
    if (left() < 2 + idListSize) return false;
    at += 2 + idListSize;
  }

  if (left() < 4) return false;
  const uint32_t linkInfoSize = U32At(bytes, at);
  if (linkInfoSize < kLinkInfoFixedBytes || linkInfoSize > left()) return false;
  if (!TargetFromLinkInfo(bytes.substr(at, linkInfoSize), targets, &fields.rawTarget)) return false;
  at += linkInfoSize;

  if (fields.hasIconLocation) {
    const bool unicode = (flags & IsUnicode) != 0;
    for (const uint32_t field : {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation}) {
      if ((flags & field) == 0) continue;
      if (left() < 2) return false;
      const size_t count = U16At(bytes, at);
      const size_t length = unicode ? 2 * count : count;
      if (count > kPathChars || left() - 2 < length) return false;
      const std::string_view text = bytes.substr(at + 2, length);
      at += 2 + length;
      if (field != HasIconLocation) continue;
      std::u16string location = unicode ? FromUtf16Le(text) : FromEightBit(text);
      if (location.size() >= kPathChars) return false;
      fields.iconLocation = std::move(location);
    }
  }
  *out = std::move(fields);
  return true;
}

bool ParseShortcutFile(std::u16string_view path, ShortcutFileFields* out, ShortcutTargets targets) {
  win32::WholeFile file;
  if (win32::ReadWholeFile(path, kMaxShortcutBytes, &file) != ERROR_SUCCESS) return false;
  return ParseShortcutBytes(file.bytes, out, targets);
}

}  // namespace zv
