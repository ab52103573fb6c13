/*
 * Converts POSIX status fields into Windows attributes and time stamps without any system call.
 */
#include "platform/base/posix_file_facts.h"

#include "platform/base/file_attribute_flags.h"

namespace zv {

namespace {
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
}  // namespace

DWORD FileAttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // One write bit for owner, group or others is enough to keep the read-only flag off: 0444 sets
  // it, 0464 does not.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

std::int64_t FileTimeTicksOf(const struct timespec& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond + time.tv_nsec / 100;
  return ticks < 0 ? 0 : ticks;
}

struct timespec TimespecOfFileTimeTicks(std::int64_t ticks) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
  // The remainder counts 100 ns units, so 10,000,001 ticks leave 1, which is 100 ns.
  time.tv_nsec = static_cast<long>(ticks % kTicksPerSecond) * 100;
  return time;
}

}  // namespace zv
