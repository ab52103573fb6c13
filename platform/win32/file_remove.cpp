#include "platform/win32/file_api.h"

#include "platform/base/open_beneath.h"
#include "platform/base/unique_fd.h"
#include "platform/win32/path_resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

BOOL Result(int rc) {
  if (rc == 0) return TRUE;
  // A link on the way below a volume's root: the name is not reached, as a path that is not there.
  SetLastError(errno == ELOOP ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
  return FALSE;
}

// Removes a name. Below a volume's root no link on the way is followed (a link at the end goes itself): a folder
// that someone made a link there leads the removal nowhere else.
BOOL RemoveName(LPCWSTR name, int flags) {
  DWORD error = ERROR_INVALID_PARAMETER;
  std::size_t rootLength = 0;
  const auto path = name ? zv::win32::ResolvePath(std::u16string_view(name), &error, &rootLength) : std::nullopt;
  if (!path) {
    SetLastError(error);
    return FALSE;
  }
  if (rootLength == 0 || rootLength >= path->size()) return Result(::unlinkat(AT_FDCWD, path->c_str(), flags));
  const zv::UniqueFd root(::open(path->substr(0, rootLength).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return Result(-1);
  const zv::ParentBeneath parent(root.get(), path->substr(rootLength), zv::Links::Refuse);
  if (parent.Fd() < 0) {
    errno = parent.Error();
    return Result(-1);
  }
  return Result(::unlinkat(parent.Fd(), parent.Leaf().c_str(), flags));
}

}  // namespace

BOOL DeleteFileW(LPCWSTR fileName) { return RemoveName(fileName, 0); }

BOOL RemoveDirectoryW(LPCWSTR pathName) { return RemoveName(pathName, AT_REMOVEDIR); }
