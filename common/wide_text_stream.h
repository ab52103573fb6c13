// A text file read as UTF-16 code units, as a file opened for reading in text mode with an encoding reads
// ("rt,ccs=UTF-8", "rt,ccs=UTF-16LE"): a byte-order mark at the start picks the encoding in place of the one
// asked for and is skipped, and CR LF reads as LF. Invalid UTF-8 reads as U+FFFD.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv {

enum class TextEncoding { Utf8, Utf16Le };

class WideTextStream {
 public:
  WideTextStream(std::string_view bytes, TextEncoding encoding);
  // The whole file, opened through the platform's paths and never locked against other readers and writers;
  // nullopt with the last error set when it cannot be opened or read.
  static std::optional<WideTextStream> Open(LPCWSTR path, TextEncoding encoding);

  // The next code unit; false, and at the end from then on, when there is none.
  bool Get(char16_t& unit);
  // True once a Get found nothing more.
  bool AtEnd() const { return m_atEnd; }

 private:
  std::u16string m_text;
  std::size_t m_next = 0;
  bool m_atEnd = false;
};

}  // namespace zv
