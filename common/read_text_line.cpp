/*
 * Collects a line unit by unit until a line feed, the size limit or the end of the stream.
 */
#include "common/read_text_line.h"

namespace zv {

bool ReadTextLine(WideTextStream& stream, std::u16string& line) {
  line.clear();
  bool atStart = true;
  while (!stream.AtEnd() && line.size() < kMaxTextLine) {
    char16_t c = 0;
    const bool got = stream.Get(c);
    if (got && c == u'\n') {
      // Also skips the line feed left over when a line of exactly 259 units filled the previous
      // call.
      if (atStart) continue;
      break;
    }
    atStart = false;
    if (got && c != u'\r') line += c;
  }
  return !line.empty();
}

}  // namespace zv
