#include "service/wildcard_match.h"

namespace zv {

bool WildcardMatch(std::u16string_view pattern, std::u16string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::u16string_view::npos;  // position behind the last "*" seen
  size_t resume = 0;                        // where the text goes on when that "*" takes one more unit
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = ++p;
      resume = t;
    } else if (star != std::u16string_view::npos) {
      p = star;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace zv
