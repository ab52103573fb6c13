/*
 * Reads an environment variable and splits its value at colons.
 */
#include "controlpanel/environment_folders.h"

#include "platform/win32/environment_api.h"

#include <algorithm>

namespace zv {

std::u16string EnvironmentText(const char16_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::u16string value(needed, u'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  // On success the length excludes the terminator and is below needed; a value that grew between
  // the calls gives an empty text.
  value.resize(length < needed ? length : 0);
  return value;
}

std::vector<std::u16string> EnvironmentFolders(const char16_t* name) {
  const std::u16string list = EnvironmentText(name);
  std::vector<std::u16string> folders;
  for (size_t at = 0; at <= list.size();) {
    // A missing colon counts as one at the end: "/a::/b" gives "/a" and "/b".
    const size_t colon = std::min(list.find(u':', at), list.size());
    if (colon > at) folders.push_back(list.substr(at, colon - at));
    at = colon + 1;
  }
  return folders;
}

}  // namespace zv
