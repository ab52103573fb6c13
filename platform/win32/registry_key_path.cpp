/*
 * Splits a registry key path into its names in one left-to-right scan, leaving the list empty on
 * every failure.
 */
#include "platform/win32/registry_key_path.h"

#include "platform/win32/error_codes.h"

namespace zv::win32 {

DWORD SplitKeyPath(std::u16string_view path, RegistryKeyPath* names) {
  names->clear();
  if (!path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
  // Only one backslash comes off the end, so a second one there still leaves an empty last name,
  // which the loop refuses.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'\\', start);
    const std::u16string_view name = path.substr(start, end == std::u16string_view::npos ? path.size() - start
                                                                                           : end - start);
    if (name.empty()) {
      names->clear();
      return ERROR_BAD_PATHNAME;
    }
    names->emplace_back(name);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

}  // namespace zv::win32
