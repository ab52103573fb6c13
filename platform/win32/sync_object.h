// What an event or mutex HANDLE stands for, and the state changes that waits, SetEvent, ResetEvent and
// ReleaseMutex make. Every function that takes an object's header expects its StateLock to be held.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/shared_segment.h"

#include <memory>

namespace zv::win32 {

class SyncObject : public KernelObject {
 public:
  SyncObject(std::shared_ptr<SharedSegment> s, ObjectKind k) : segment(std::move(s)), kind(k) {}

  ObjectHeader& Header() const { return segment->Header(); }

  const std::shared_ptr<SharedSegment> segment;
  const ObjectKind kind;
};

// Holds an object's state lock, waiting a bounded time; the state of a holder that died is taken as it is.
class StateLock {
 public:
  explicit StateLock(ObjectHeader& header);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  // False when the lock could not be had (a holder that never lets go); the caller fails.
  bool Held() const { return m_held; }

 private:
  ObjectHeader& m_header;
  bool m_held = false;
};

enum class Grab { Signalled, Abandoned };

// Mutex: when its owner died, marks it free and abandoned.
void ReapDeadOwner(const SyncObject& object);
// Whether a wait by this thread would be satisfied now (after ReapDeadOwner for a mutex).
bool IsSignalled(const SyncObject& object);
// Another live thread owns the mutex: its death will not be announced, so waiters look again now and then.
bool IsOwnedByOtherThread(const SyncObject& object);
// Satisfies a wait on a signalled object: an auto-reset event resets, a mutex passes to this thread.
Grab Take(const SyncObject& object);
// Gives up this thread's ownership (once per Take); false when this thread does not own the mutex.
bool ReleaseOwnership(const SyncObject& object);
// Makes the mutex this thread's at creation.
void OwnAtCreation(ObjectHeader& header);
// Undoes OwnAtCreation on a header about to be discarded.
void DisownAtDiscard(ObjectHeader& header);
// Records that the object may have become signalled and wakes every waiter in every process.
void AnnounceChange(ObjectHeader& header);

// A robust mutex must stay mapped while a thread holds it (the kernel walks the holder's list of them when
// it dies), so a segment whose mutex this process owns is kept alive until the ownership ends.
void KeepMappedWhileOwned(const std::shared_ptr<SharedSegment>& segment);

// The event or mutex behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<SyncObject> SyncObjectOf(HANDLE handle, ObjectKind kind);
HANDLE OpenSyncObject(ObjectKind kind, LPCWSTR name);
// ownedAtCreation: the creation made this thread the mutex's owner.
HANDLE CreateSyncObject(ObjectKind kind, LPCWSTR name, const SECURITY_ATTRIBUTES* security,
                        SharedSegment::Creation creation, bool ownedAtCreation);
}  // namespace zv::win32
