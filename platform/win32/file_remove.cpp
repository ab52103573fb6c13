#include "platform/win32/file_api.h"

#include "platform/win32/path_resolve.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Resolved(LPCWSTR path) {
  DWORD error = ERROR_INVALID_PARAMETER;
  auto resolved = path ? zv::win32::ResolvePath(std::u16string_view(path), &error) : std::nullopt;
  if (!resolved) SetLastError(error);
  return resolved;
}

BOOL Result(int rc) {
  if (rc == 0) return TRUE;
  SetLastError(Win32ErrorFromErrno(errno));
  return FALSE;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR fileName) {
  const auto path = Resolved(fileName);
  return path ? Result(::unlink(path->c_str())) : FALSE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  const auto path = Resolved(pathName);
  return path ? Result(::rmdir(path->c_str())) : FALSE;
}
