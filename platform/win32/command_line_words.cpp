/*
 * Turns a command line into words and a word back into command-line form, with the same backslash
 * rule in both directions. Backslashes are special only when a quote follows them, so both
 * functions count a run before deciding how to write it. Neither keeps state between calls.
 */
#include "platform/win32/command_line_words.h"

namespace zv::win32 {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i == line.size()) return words;
    std::u16string word;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char16_t c = line[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        size_t slashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          word.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            word += u'"';
            continue;
          }
        } else {
          word.append(slashes, u'\\');
        }
        // Steps back onto the last backslash so that the loop's own increment lands on the next
        // character. After an even run the quote is consumed here and toggles the grouping.
        --i;
        if (i + 1 < line.size() && line[i + 1] == u'"' && slashes % 2 == 0) {
          ++i;
          quoted = !quoted;
        }
        continue;
      }
      if (c == u'"') {
        quoted = !quoted;
        continue;
      }
      word += c;
    }
    words.push_back(std::move(word));
  }
}

std::u16string QuoteCommandLineWord(std::u16string_view word) {
  // An empty word needs quotes, or it would vanish when the line is split.
  if (!word.empty() && word.find_first_of(u" \t\"") == std::u16string_view::npos) return std::u16string(word);
  std::u16string quoted = u"\"";
  size_t slashes = 0;
  for (char16_t c : word) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    quoted.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, u'\\');  // before the closing quote
  quoted += u'"';
  return quoted;
}

}  // namespace zv::win32
