#include "viewers/stashlens/exclude_rule.h"

#include "common/data_folder.h"
#include "common/text_file.h"

#include <algorithm>

namespace zv {

namespace {

constexpr std::size_t kMaxNameChars = 259;

}  // namespace

std::optional<std::u16string> ExcludeRule(std::u16string_view name, bool byMask) {
  name = name.substr(0, kMaxNameChars);
  // exclude.ini holds one rule a line: a name with a line break in it would add rules of its own ("*", say).
  if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c < u' '; })) return std::nullopt;
  const std::size_t slash = name.rfind(u'\\');
  if (byMask) {
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash))
      return u"*" + std::u16string(name.substr(dot));
    if (slash == std::u16string_view::npos) return std::nullopt;
    return std::u16string(name.substr(slash + 1)) + u".*";
  }
  if (slash == std::u16string_view::npos) return std::nullopt;
  return std::u16string(name.substr(0, slash));
}

bool AppendExcludeRule(const std::u16string& rule) {
  return AppendTextEntry(DataFilePath("exclude.ini"), rule + u"\n");
}

}  // namespace zv
