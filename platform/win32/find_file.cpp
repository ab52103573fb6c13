/*
 * Enumerates a folder through a readdir stream kept behind a handle. FindFirstFileW splits the
 * path into folder and pattern, opens the folder and fetches the first match before it gives out a
 * handle. FindNextFileW goes on from where the stream stands, and both take their entries from
 * NextMatch, which holds the search's mutex while it reads. FindClose takes the handle out of the
 * table, and the stream closes with the last reference to the search.
 */
#include "platform/win32/find_file_api.h"

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/base/wildcard_match.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/path_resolve.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

class FindObject : public zv::win32::KernelObject {
 public:
  FindObject(DIR* dir, std::u16string pattern) : dir(dir), pattern(std::move(pattern)) {}
  // Runs when the last shared_ptr goes, so a FindNextFileW still at work on another thread keeps
  // the stream open past FindClose.
  ~FindObject() override { ::closedir(dir); }
  FindObject(const FindObject&) = delete;
  FindObject& operator=(const FindObject&) = delete;

  DIR* const dir;
  const std::u16string pattern;
  std::mutex mutex;  // readdir on one stream is not thread-safe
};

bool Matches(std::u16string_view pattern, std::u16string_view name) {
  return zv::WildcardMatch(pattern, name, zv::NameCase::AsciiInsensitive);
}

// Fills findData with the next entry that matches; false at the end of the folder.
bool NextMatch(FindObject& find, WIN32_FIND_DATAW* findData) {
  std::lock_guard lock(find.mutex);
  while (const dirent* entry = ::readdir(find.dir)) {
    const std::string name8 = entry->d_name;
    const std::u16string name = zv::Utf8ToUtf16(name8);
    // The round trip drops names that the conversion changed. The length limit leaves room for the
    // terminating null in cFileName: 259 units fit, 260 do not.
    if (zv::Utf16ToUtf8(name) != name8 || name.size() >= MAX_PATH || !Matches(find.pattern, name)) continue;
    struct stat st {};
    // The target of a link is tried first, so size and times are the target's; a dangling link
    // falls back to the status of the link itself.
    if (::fstatat(::dirfd(find.dir), entry->d_name, &st, 0) != 0 &&
        ::fstatat(::dirfd(find.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone since it was listed
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = zv::win32::AttributesOf(st);
    // A symbolic link is a reparse point, as a junction or link is on Windows: walkers do not descend into it.
    struct stat own {};
    // Asked again without following, as st may describe the link's target and then no longer shows
    // that the entry is a link.
    if (::fstatat(::dirfd(find.dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
      findData->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    findData->ftCreationTime = zv::win32::FileTimeOf(st.st_ctim);
    findData->ftLastAccessTime = zv::win32::FileTimeOf(st.st_atim);
    findData->ftLastWriteTime = zv::win32::FileTimeOf(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
      findData->nFileSizeLow = static_cast<DWORD>(size);
    }
    // No terminator is copied: the structure was zeroed above, so the unit behind the name is
    // already null.
    std::copy(name.begin(), name.end(), findData->cFileName);
    return true;
  }
  return false;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view path(fileName);
  const auto last = std::find_if(path.rbegin(), path.rend(), IsSeparator);
  // For "dir\*.txt" this is 4: the pattern becomes "*.txt" and the folder "dir\".
  const size_t cut = static_cast<size_t>(path.rend() - last);  // just behind the last separator, 0 without one
  std::u16string pattern(path.substr(cut));
  // A path that ends in a separator names no entry to look for.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern == u"*.*") pattern.resize(1);  // Windows matches names without a dot too
  // The folder keeps its separator only where it is the root ("/", "C:\").
  std::u16string_view folder = path.substr(0, cut);
  // "dir\" becomes "dir", while "/" is kept by its length and "C:\" by the colon before its
  // separator.
  if (folder.size() > 1 && folder[folder.size() - 2] != u':') folder.remove_suffix(1);
  DWORD error = ERROR_SUCCESS;
  // A pattern without a folder searches the current directory.
  const auto directory = folder.empty() ? std::optional<std::string>(".") : zv::win32::ResolvePath(folder, &error);
  if (!directory) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(directory->c_str());
  if (!dir) {
    const int err = errno;
    // ENOENT means here that the folder itself is missing; ERROR_FILE_NOT_FOUND is kept for a
    // folder without a match.
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>(dir, std::move(pattern));
  // No handle exists yet, so on this return the local reference is the last one and closes the
  // stream.
  if (!NextMatch(*find, findData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return zv::win32::InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* findData) {
  const auto find = zv::win32::LookupHandleAs<FindObject>(handle);
  if (!find || !findData) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!NextMatch(*find, findData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The typed lookup refuses handles of other kinds, which CloseHandle alone would close.
  if (!zv::win32::LookupHandleAs<FindObject>(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}
