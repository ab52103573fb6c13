/*
 * Holds the byte-range locks granted on a file in one list, and answers whether a new lock, a read
 * or a write may go ahead against them. Advisory locks are listed and must be unlocked like
 * others, but they block nothing.
 */
#include "platform/nt/hostfs/byte_range_locks.h"

#include <algorithm>

namespace zvnt::hostfs {

namespace {

// Ranges exclude their end: a lock at 0 of length 10 leaves offset 10 free. An empty range
// overlaps nothing.
bool Overlaps(const RangeLock& lock, LONGLONG offset, LONGLONG length) {
  return !lock.Advisory && lock.Length > 0 && length > 0 && offset < lock.Offset + lock.Length &&
         lock.Offset < offset + length;
}

bool SameOwner(const RangeLock& lock, PFILE_OBJECT file, ULONG key) { return lock.File == file && lock.Key == key; }

}  // namespace

// The owner is not considered, so an exclusive request over the same owner's shared lock is
// refused.
NTSTATUS ByteRangeLocks::Lock(const RangeLock& lock) {
  for (const RangeLock& held : m_locks) {
    if (!lock.Advisory && (lock.Exclusive || held.Exclusive) && Overlaps(held, lock.Offset, lock.Length)) {
      return STATUS_LOCK_NOT_GRANTED;
    }
  }
  m_locks.push_back(lock);
  return STATUS_SUCCESS;
}

NTSTATUS ByteRangeLocks::Unlock(PFILE_OBJECT file, ULONG key, LONGLONG offset, LONGLONG length, bool advisory) {
  auto it = std::find_if(m_locks.begin(), m_locks.end(), [&](const RangeLock& held) {
    return SameOwner(held, file, key) && held.Offset == offset && held.Length == length && held.Advisory == advisory;
  });
  if (it == m_locks.end()) return STATUS_RANGE_NOT_LOCKED;
  // Removes one match only; a shared lock taken twice needs two unlocks.
  m_locks.erase(it);
  return STATUS_SUCCESS;
}

void ByteRangeLocks::UnlockAll(PFILE_OBJECT file) {
  std::erase_if(m_locks, [&](const RangeLock& held) { return held.File == file; });
}

void ByteRangeLocks::UnlockAllByKey(PFILE_OBJECT file, ULONG key) {
  std::erase_if(m_locks, [&](const RangeLock& held) { return SameOwner(held, file, key); });
}

bool ByteRangeLocks::AllowsRead(PFILE_OBJECT file, ULONG key, LONGLONG offset, ULONG length) const {
  return std::none_of(m_locks.begin(), m_locks.end(), [&](const RangeLock& held) {
    return held.Exclusive && !SameOwner(held, file, key) && Overlaps(held, offset, length);
  });
}

// Stricter than reading: a shared lock stops writes even by its own owner, and an exclusive one
// lets only its owner through.
bool ByteRangeLocks::AllowsWrite(PFILE_OBJECT file, ULONG key, LONGLONG offset, ULONG length) const {
  return std::none_of(m_locks.begin(), m_locks.end(), [&](const RangeLock& held) {
    return (!held.Exclusive || !SameOwner(held, file, key)) && Overlaps(held, offset, length);
  });
}

}  // namespace zvnt::hostfs
