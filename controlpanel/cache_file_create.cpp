/*
 * Makes hidden cache files restricted to their owners, and removes them along with a folder left
 * empty. Creation is tried first; only when it fails is the folder made and creation tried once
 * more. A returned handle is the caller's to close.
 */
#include "controlpanel/cache_file_create.h"

#include "platform/win32/file_api.h"
#include "platform/win32/shell_api.h"

#include <string>

namespace zv {
namespace {

std::u16string FolderOf(LPCWSTR path) {
  const std::u16string full(path);
  const size_t slash = full.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : full.substr(0, slash);
}

HANDLE CreateOnce(LPCWSTR path) {
  // Never through a link that someone left at the path, and with no moment in which others could open it.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (!win32::GiveToCacheFileOwners(file)) {
    // Saved because closing and deleting may overwrite the error that tells why the file was
    // refused. The handle is closed first, as it was opened without delete sharing.
    const DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileW(path);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

HANDLE CreateCacheFile(LPCWSTR path) {
  HANDLE file = CreateOnce(path);
  if (file != INVALID_HANDLE_VALUE) return file;
  const std::u16string folder = FolderOf(path);
  // Too short to be a folder worth making: "C:\file" gives "C:", and a path without a backslash
  // gives an empty string.
  if (folder.size() < 3) return INVALID_HANDLE_VALUE;
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // An existing folder is no failure here, but if the file itself already exists, CREATE_NEW fails
  // again in the second try.
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  return CreateOnce(path);
}

void DeleteCacheFileAndFolder(LPCWSTR path) {
  DeleteFileW(path);
  const std::u16string folder = FolderOf(path);
  // RemoveDirectoryW refuses a folder that still has entries, so other files in it are kept.
  if (!folder.empty()) RemoveDirectoryW(folder.c_str());
}

}  // namespace zv
