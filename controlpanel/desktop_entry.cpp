/*
 * Reads .desktop text in one pass over its lines and picks the program out of an Exec value.
 * Decoding has two layers with a fixed order: parsing undoes the general backslash escapes, and
 * ExecProgram then deals with quotes and field codes. ExecProgram therefore expects the exec
 * member of a parsed entry, not the raw text of the line.
 */
#include "controlpanel/desktop_entry.h"

namespace zv {

namespace {

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The escapes every value may carry: \s \n \t \r \\.
std::string Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept. Before a character
    // without a case below, the backslash is dropped, so "\;" gives ";".
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += value[i]; break;
    }
  }
  return out;
}

std::string WithoutFieldCodes(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
    } else if (i + 1 < word.size() && word[++i] == '%') {
      out += '%';
    }
  }
  return out;
}

}  // namespace

std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text) {
  DesktopEntry entry;
  bool found = false, inGroup = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline leaves end at npos; the text must then become empty, or the
    // loop would not finish.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off, so the Name or Exec of an action group cannot
      // replace the entry's own.
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string value = Unescape(Trim(line.substr(equals + 1)));
    // Keys must match exactly, which passes over translated ones such as "Name[de]". When a key is
    // repeated, the last value wins.
    if (key == "Exec") entry.exec = value;
    else if (key == "Icon") entry.icon = value;
    else if (key == "Name") entry.name = value;
  }
  if (!found) return std::nullopt;
  return entry;
}

std::optional<std::string> ExecProgram(std::string_view exec) {
  exec = Trim(exec);
  std::string word;
  if (!exec.empty() && exec.front() == '"') {
    size_t i = 1;
    for (; i < exec.size() && exec[i] != '"'; ++i) {
      // Inside quotes a backslash makes the next character literal, so an escaped quote does not
      // end the word.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
    if (i == exec.size()) return std::nullopt;
  } else {
    word = exec.substr(0, exec.find_first_of(" \t"));
  }
  // Done after the word is cut out; a word that is only a field code, such as "%f", ends up empty
  // and counts as no program.
  word = WithoutFieldCodes(word);
  if (word.empty()) return std::nullopt;
  return word;
}

}  // namespace zv
