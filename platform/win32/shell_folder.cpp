/*
 * Creates a folder path from the top down: after the path is resolved, each longer prefix gets a
 * mkdir, and a final stat decides the result.
 */
#include "platform/win32/shell_api.h"

#include "platform/win32/path_resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

int SHCreateDirectoryExW(HWND /*window*/, LPCWSTR path, const void* /*security*/) {
  DWORD error = ERROR_INVALID_PARAMETER;
  const auto resolved = path ? zv::win32::ResolvePath(std::u16string_view(path), &error) : std::nullopt;
  if (!resolved) return static_cast<int>(error);
  const std::string& full = *resolved;
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  // For "/a/b" the prefixes are "/a" and then, once find returns npos, the whole path. EEXIST is
  // passed over, so the last stat must tell a folder from a file.
  for (size_t slash = full.find('/', 1);; slash = full.find('/', slash + 1)) {
    const std::string part = full.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return static_cast<int>(Win32ErrorFromErrno(errno));
    if (slash == std::string::npos) break;
  }
  return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}
