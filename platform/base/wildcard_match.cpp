/*
 * Matches the whole name in one loop with a single backtrack point, so it needs neither recursion
 * nor allocation.
 */
#include "platform/base/wildcard_match.h"

#include "platform/base/ascii_case.h"

namespace zv {

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name, NameCase nameCase) {
  auto same = [nameCase](char16_t a, char16_t b) {
    return nameCase == NameCase::Sensitive ? a == b : AsciiUpper(a) == AsciiUpper(b);
  };
  // Iterative: on a mismatch, let the last '*' swallow one more character.
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // Retries from just after the last star: "*ab" on "aab" fails at the second a, moves mark to
      // 1 and then matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace zv
