/*
 * Splits the text at separators into a stack of names and joins what remains with "/" as UTF-8.
 */
#include "platform/base/path_below_root.h"

#include <vector>

#include "platform/base/utf.h"

namespace zv {

namespace {
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

std::optional<std::string> PathBelowRoot(std::u16string_view rest) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    const std::u16string_view part = rest.substr(i, j - i);
    i = j;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // With no name left ".." does nothing, so "\a\..\..\b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // C file calls would end the path at a NUL and reach another name.
    if (part.find(u'\0') != std::u16string_view::npos) return std::nullopt;
    parts.push_back(part);
  }
  std::string out;
  for (const auto& part : parts) out += "/" + Utf16ToUtf8(part);
  return out;
}

}  // namespace zv
