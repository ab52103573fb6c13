// When a FUSE view may keep the kernel's page cache of a file across opens: only while the file's identity
// (file index, size, last-write and change times) is what it was when the cache was filled, and only when
// that identity was not taken so soon after the file's last change that a later change could still carry the
// same times (time stamps move in coarse steps).
#pragma once

#include "platform/base/win_types.h"

namespace zv {

struct FileIdentity {
  ULONGLONG FileIndex = 0;
  LONGLONG Size = 0;
  LONGLONG LastWriteTime = 0;  // FILETIME ticks
  LONGLONG ChangeTime = 0;
  bool operator==(const FileIdentity&) const = default;
};

class PageCachePolicy {
 public:
  // A change this close (FILETIME ticks) before the identity was taken makes it unfit to vouch for the cache.
  static constexpr LONGLONG kSettleTicks = 2 * 10'000'000LL;

  // At an open: whether the cached pages may stay. The identity seen at `now` is recorded for the next open.
  bool KeepAtOpen(const FileIdentity& seen, LONGLONG now);
  // The file changed in a way the identity may not show: the next open drops the pages.
  void Forget() { m_valid = false; }

 private:
  FileIdentity m_cached;
  bool m_valid = false;
};

}  // namespace zv
