// A statx time stamp as the FILETIME ticks that the information records carry.
#pragma once

#include <sys/stat.h>

#include "platform/base/posix_file_facts.h"
#include "platform/nt/kernel_types.h"

namespace zvnt::hostfs {

inline LARGE_INTEGER TicksOf(const struct statx_timestamp& t) {
  LARGE_INTEGER value;
  value.QuadPart = zv::FileTimeTicksOf(timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
  return value;
}

// The creation time: the birth time where the file system keeps one, else the change time.
inline LARGE_INTEGER CreationTicksOf(const struct statx& st) {
  return TicksOf((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
}

}  // namespace zvnt::hostfs
