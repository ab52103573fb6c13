// Reading a small file whole: INI files and resource files.
#pragma once

#include "platform/base/win_types.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::win32 {

struct WholeFile {
  std::string bytes;
  std::string path;  // the absolute POSIX path that was read
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the regular file at a Windows or POSIX path. Returns ERROR_SUCCESS or the Win32 error; a file larger
// than maxBytes gives ERROR_FILE_TOO_LARGE and a folder ERROR_ACCESS_DENIED.
DWORD ReadWholeFile(std::u16string_view path, size_t maxBytes, WholeFile* out);

}  // namespace zv::win32
