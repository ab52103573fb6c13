/*
 * Builds and searches chains of extended attribute records in a byte buffer. Appending links the
 * old last record to a new one at the end; finding walks the links from offset 0 and checks each
 * record against the buffer length before reading its name. Both copy fields with memcpy, so the
 * buffer itself needs no particular alignment.
 */
#include "platform/nt/ea_information.h"

namespace zvnt {

namespace {
constexpr size_t kNameOffset = offsetof(FILE_FULL_EA_INFORMATION, EaName);
size_t RecordSize(size_t nameLength, size_t valueLength) { return kNameOffset + nameLength + 1 + valueLength; }
}  // namespace

void AppendUlongEa(std::vector<BYTE>& buffer, std::string_view name, ULONG value) {
  size_t start = buffer.size();
  if (start != 0) {
    // Link the last record to this one.
    size_t last = 0;
    for (ULONG next = 0;; last += next) {
      std::memcpy(&next, buffer.data() + last, sizeof(next));
      if (next == 0) break;
    }
    // A record with a 6-character name takes 8 + 6 + 1 + 4 = 19 bytes, so the next starts at 20
    // and the link is 20. The resize below zero-fills the padding and the name's NUL.
    start = (start + 3) & ~size_t{3};
    const ULONG link = static_cast<ULONG>(start - last);
    std::memcpy(buffer.data() + last, &link, sizeof(link));
  }
  buffer.resize(start + RecordSize(name.size(), sizeof(value)), 0);
  FILE_FULL_EA_INFORMATION header{};
  header.EaNameLength = static_cast<UCHAR>(name.size());
  header.EaValueLength = sizeof(value);
  std::memcpy(buffer.data() + start, &header, kNameOffset);
  std::memcpy(buffer.data() + start + kNameOffset, name.data(), name.size());
  std::memcpy(buffer.data() + start + kNameOffset + name.size() + 1, &value, sizeof(value));
}

std::optional<ULONG> FindUlongEa(const void* buffer, ULONG length, std::string_view name) {
  const auto* bytes = static_cast<const BYTE*>(buffer);
  size_t at = 0;
  while (bytes != nullptr && at + kNameOffset <= length) {
    FILE_FULL_EA_INFORMATION header{};
    std::memcpy(&header, bytes + at, kNameOffset);
    const size_t size = RecordSize(header.EaNameLength, header.EaValueLength);
    // The loop condition keeps at within length, so this subtraction cannot wrap.
    if (size > length - at) return std::nullopt;
    const std::string_view recordName(reinterpret_cast<const char*>(bytes + at + kNameOffset), header.EaNameLength);
    if (recordName == name && header.EaValueLength == sizeof(ULONG)) {
      ULONG value = 0;
      std::memcpy(&value, bytes + at + kNameOffset + header.EaNameLength + 1, sizeof(value));
      return value;
    }
    // A nonzero offset moves the walk forward, so a chain cannot loop.
    if (header.NextEntryOffset == 0 || header.NextEntryOffset % 4 != 0) return std::nullopt;
    at += header.NextEntryOffset;
  }
  return std::nullopt;
}

}  // namespace zvnt
