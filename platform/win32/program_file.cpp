/*
 * Resolves the path, then asks stat; a path that fails either step counts as no program, without
 * an error.
 */
#include "platform/win32/program_file.h"

#include "platform/win32/path_resolve.h"

#include <sys/stat.h>

namespace zv::win32 {

bool IsProgramFile(std::u16string_view path) {
  DWORD error = 0;
  const auto posix = ResolvePath(path, &error);
  struct stat st {};
  return posix && ::stat(posix->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace zv::win32
