#include "common/web_address.h"

#include "platform/base/ascii_case.h"

namespace zv {

bool IsWebAddress(std::u16string_view url) {
  size_t rest = 0;
  if (StartsWithNoCase(url, u"http://")) rest = 7;
  else if (StartsWithNoCase(url, u"https://")) rest = 8;
  else return false;
  const size_t hostEnd = url.find_first_of(u"/?#", rest);
  if ((hostEnd == std::u16string_view::npos ? url.size() : hostEnd) == rest) return false;
  // Browsers may read a backslash as a slash, which would move the end of the host.
  for (const char16_t c : url)
    if (c <= u' ' || c == 0x7F || c == u'\\') return false;
  return true;
}

}  // namespace zv
