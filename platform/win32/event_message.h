// A program's event-log message table and the insertion of an event's strings into its text.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct EventMessage {
  DWORD id;
  WORD type;
  const char16_t* text;  // "%1" to "%99" stand for the insertion strings, "%%" for a percent sign
};

namespace zv::win32 {

// The text with the strings inserted; an insertion with no string stays as it stands.
std::u16string InsertEventStrings(std::u16string_view text, const std::vector<std::u16string>& strings);

// The text of message `id` of the table with the strings inserted; nullopt when the table has no such id.
std::optional<std::u16string> FormatEventMessage(std::span<const EventMessage> table, DWORD id,
                                                 const std::vector<std::u16string>& strings);

}  // namespace zv::win32
