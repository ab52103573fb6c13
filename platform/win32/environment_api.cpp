/*
 * Serves variable lookups and "%NAME%" expansion from the process's environ array. Both functions
 * search through Variable, which converts each entry from UTF-8 and returns a copy of the first
 * match, so nothing is cached between calls.
 */
#include "platform/win32/environment_api.h"

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"

#include <algorithm>
#include <optional>
#include <string>

extern char** environ;

namespace {

std::optional<std::u16string> Variable(std::u16string_view name) {
  // The text "%%" asks for an empty name; it counts as not set, so both signs stay in the expanded
  // text.
  if (name.empty()) return std::nullopt;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    // An entry without a name before its equals sign can match nothing.
    if (equals == std::string_view::npos || equals == 0) continue;
    if (zv::EqualNoCase(zv::Utf8ToUtf16(text.substr(0, equals)), name)) return zv::Utf8ToUtf16(text.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto value = Variable(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // The value "abc" needs a size of 4: with 3 the result is 4 and the buffer stays untouched, with
  // 4 the result is 3.
  if (!buffer || value->size() + 1 > size) return static_cast<DWORD>(value->size() + 1);
  std::copy(value->begin(), value->end(), buffer);
  buffer[value->size()] = u'\0';
  return static_cast<DWORD>(value->size());
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text(source);
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find(u'%', at);
    const size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    // With A unset and B set to 1, "%A%B%" first yields "%A", then reads "%B%" from the second
    // sign, and ends as "%A1".
    if (const auto value = Variable(text.substr(open + 1, close - open - 1))) {
      out += *value;
      at = close + 1;
    } else {
      // The closing sign may open the next reference.
      out += text.substr(open, close - open);
      at = close;
    }
  }
  if (destination && out.size() + 1 <= size) {
    std::copy(out.begin(), out.end(), destination);
    destination[out.size()] = u'\0';
  }
  return static_cast<DWORD>(out.size() + 1);
}
