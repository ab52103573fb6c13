// What both platform layers report about a file from its POSIX status: Windows attributes and times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "platform/base/win_types.h"

namespace zv {

// FILE_ATTRIBUTE_DIRECTORY for folders, else FILE_ATTRIBUTE_ARCHIVE; FILE_ATTRIBUTE_READONLY without any
// write permission.
DWORD FileAttributesOf(const struct stat& st);
// 100 ns units since 1601-01-01 UTC; 0 for earlier times.
std::int64_t FileTimeTicksOf(const struct timespec& time);
struct timespec TimespecOfFileTimeTicks(std::int64_t ticks);

}  // namespace zv
