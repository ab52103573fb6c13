/*
 * Turns POSIX file status into Win32 attributes and times, and answers GetFileAttributesW by
 * resolving the Windows path, calling stat and converting the result.
 */
#include "platform/win32/file_attributes.h"

#include "platform/base/posix_file_facts.h"

#include "platform/win32/file_api.h"
#include "platform/win32/path_resolve.h"

#include <cerrno>

namespace zv::win32 {

DWORD AttributesOf(const struct stat& st) { return zv::FileAttributesOf(st); }

FILETIME FileTimeOf(const struct timespec& time) {
  // Split into halves, low one first: 0x0000000200000003 ticks become low 3, high 2.
  const auto value = static_cast<std::uint64_t>(zv::FileTimeTicksOf(time));
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace zv::win32

DWORD GetFileAttributesW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD error = ERROR_SUCCESS;
  const auto path = zv::win32::ResolvePath(fileName, &error);
  if (!path) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  // stat follows a symbolic link, so a link whose target is gone gives ERROR_FILE_NOT_FOUND.
  if (::stat(path->c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return zv::win32::AttributesOf(st);
}
