// Extended attributes as a create passes them (its EA buffer): a chain of FILE_FULL_EA_INFORMATION records,
// each at a 4-byte boundary, holding a NUL-terminated name and then the value. The "$LX" attributes carry
// the POSIX owner, group and mode that a new file gets.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/nt/kernel_types.h"

struct FILE_FULL_EA_INFORMATION {
  ULONG NextEntryOffset;
  UCHAR Flags;
  UCHAR EaNameLength;  // without the NUL
  USHORT EaValueLength;
  CHAR EaName[1];
};
static_assert(offsetof(FILE_FULL_EA_INFORMATION, EaNameLength) == 5);
static_assert(offsetof(FILE_FULL_EA_INFORMATION, EaValueLength) == 6);
static_assert(offsetof(FILE_FULL_EA_INFORMATION, EaName) == 8);

inline constexpr std::string_view kLxUidEa = "$LXUID";
inline constexpr std::string_view kLxGidEa = "$LXGID";
inline constexpr std::string_view kLxModeEa = "$LXMOD";

namespace zvnt {

// Appends one record with a 32-bit value to an EA buffer.
void AppendUlongEa(std::vector<BYTE>& buffer, std::string_view name, ULONG value);
// The 32-bit value of the named attribute in an EA buffer; nothing when it is absent, malformed or the
// chain leaves the buffer.
std::optional<ULONG> FindUlongEa(const void* buffer, ULONG length, std::string_view name);

}  // namespace zvnt
