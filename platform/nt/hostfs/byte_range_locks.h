// The byte-range locks granted on one file. An owner is an open (file object) with a key. An exclusive lock
// keeps every other lock off its bytes; a shared one keeps exclusive locks off. Reads of another owner's
// exclusively locked bytes, and writes of bytes locked by any shared lock or by another owner's exclusive
// lock, conflict. Zero-length locks lock nothing. Advisory locks are only kept: they conflict with nothing and
// bind no read or write. The caller guards the table.
#pragma once

#include <vector>

#include "platform/nt/file_object.h"

namespace zvnt::hostfs {

struct RangeLock {
  PFILE_OBJECT File;
  ULONG Key;
  LONGLONG Offset;
  LONGLONG Length;
  bool Exclusive;
  bool Advisory = false;
};

class ByteRangeLocks {
 public:
  // STATUS_LOCK_NOT_GRANTED when it overlaps a lock it may not share bytes with.
  NTSTATUS Lock(const RangeLock& lock);
  // Removes the owner's lock of exactly this range and kind; STATUS_RANGE_NOT_LOCKED when it holds none.
  NTSTATUS Unlock(PFILE_OBJECT file, ULONG key, LONGLONG offset, LONGLONG length, bool advisory = false);
  void UnlockAll(PFILE_OBJECT file);
  void UnlockAllByKey(PFILE_OBJECT file, ULONG key);

  bool AllowsRead(PFILE_OBJECT file, ULONG key, LONGLONG offset, ULONG length) const;
  bool AllowsWrite(PFILE_OBJECT file, ULONG key, LONGLONG offset, ULONG length) const;
  bool Empty() const { return m_locks.empty(); }

 private:
  std::vector<RangeLock> m_locks;
};

}  // namespace zvnt::hostfs
