// What the platform reports about a file from its POSIX status: Win32 attributes and times.
#pragma once

#include "platform/base/win_types.h"

#include <sys/stat.h>

#include <ctime>

namespace zv::win32 {

// FILE_ATTRIBUTE_DIRECTORY for folders, else FILE_ATTRIBUTE_ARCHIVE; FILE_ATTRIBUTE_READONLY without any
// write permission.
DWORD AttributesOf(const struct stat& st);
FILETIME FileTimeOf(const struct timespec& time);

}  // namespace zv::win32
