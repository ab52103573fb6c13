/*
 * Fills the numbered places of an event text in one pass from left to right; inserted strings are
 * not searched for further places.
 */
#include "platform/win32/event_message.h"

namespace zv::win32 {

std::u16string InsertEventStrings(std::u16string_view text, const std::vector<std::u16string>& strings) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'%' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    size_t end = i + 1;
    unsigned number = 0;
    // Takes at most two digits: "%123" inserts string 12 and then a plain "3".
    while (end < text.size() && end < i + 3 && text[end] >= u'0' && text[end] <= u'9') {
      number = number * 10 + static_cast<unsigned>(text[end] - u'0');
      ++end;
    }
    if (number >= 1 && number <= strings.size()) {
      out += strings[number - 1];
      // The loop's own increment then moves on to the first character after the digits.
      i = end - 1;
    } else {
      // For "%0" or a number beyond the list only the sign is copied here; its digits follow as
      // ordinary characters.
      out += c;
    }
  }
  return out;
}

std::optional<std::u16string> FormatEventMessage(std::span<const EventMessage> table, DWORD id,
                                                 const std::vector<std::u16string>& strings) {
  for (const EventMessage& message : table) {
    if (message.id == id) return InsertEventStrings(message.text, strings);
  }
  return std::nullopt;
}

}  // namespace zv::win32
