#include "platform/win32/sync_object.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>

namespace zv::win32 {

namespace {

// Longer than any holder keeps a state lock; only a process that stopped while holding it runs into this.
constexpr long kStateLockSeconds = 5;

struct OwnedSegments {
  std::mutex mutex;
  std::map<SharedSegment::Identity, std::shared_ptr<SharedSegment>> segments;
};

OwnedSegments& Owned() {
  static OwnedSegments* owned = new OwnedSegments;  // never destroyed: owners may end during static destruction
  return *owned;
}

void ForgetOwned(const SharedSegment& segment) {
  OwnedSegments& o = Owned();
  std::shared_ptr<SharedSegment> doomed;  // released outside the lock
  std::lock_guard lock(o.mutex);
  auto it = o.segments.find(segment.Id());
  if (it != o.segments.end()) {
    doomed = std::move(it->second);
    o.segments.erase(it);
  }
}

bool OwnedByThisThread(const ObjectHeader& h) {
  return h.ownerTid != 0 && h.ownerPid == ::getpid() && h.ownerTid == ::gettid();
}

void Recover(pthread_mutex_t& mutex, int rc) {
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&mutex);
}

}  // namespace

StateLock::StateLock(ObjectHeader& header) : m_header(header) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += kStateLockSeconds;
  const int rc = pthread_mutex_clocklock(&header.lock, CLOCK_MONOTONIC, &until);
  Recover(header.lock, rc);
  m_held = rc == 0 || rc == EOWNERDEAD;
}

StateLock::~StateLock() {
  if (m_held) pthread_mutex_unlock(&m_header.lock);
}

void KeepMappedWhileOwned(const std::shared_ptr<SharedSegment>& segment) {
  OwnedSegments& o = Owned();
  std::shared_ptr<SharedSegment> previous;  // released outside the lock
  std::lock_guard lock(o.mutex);
  previous = std::exchange(o.segments[segment->Id()], segment);
}

void ReapDeadOwner(const SyncObject& object) {
  ObjectHeader& h = object.Header();
  if (object.kind != ObjectKind::Mutex || h.ownerTid == 0) return;
  const int rc = pthread_mutex_trylock(&h.ownership);
  if (rc != 0 && rc != EOWNERDEAD) return;  // its owner lives
  // Either the owner died holding it, or it died between recording itself and taking the lock.
  Recover(h.ownership, rc);
  pthread_mutex_unlock(&h.ownership);
  h.ownerPid = 0;
  h.ownerTid = 0;
  h.recursion = 0;
  h.abandoned = 1;
  ForgetOwned(*object.segment);
  AnnounceChange(h);
}

bool IsSignalled(const SyncObject& object) {
  const ObjectHeader& h = object.Header();
  if (object.kind == ObjectKind::Event) return h.signalled != 0;
  return h.ownerTid == 0 || OwnedByThisThread(h);
}

bool IsOwnedByOtherThread(const SyncObject& object) {
  const ObjectHeader& h = object.Header();
  return object.kind == ObjectKind::Mutex && h.ownerTid != 0 && !OwnedByThisThread(h);
}

Grab Take(const SyncObject& object) {
  ObjectHeader& h = object.Header();
  if (object.kind == ObjectKind::Event) {
    if (!h.manualReset) h.signalled = 0;
    return Grab::Signalled;
  }
  if (OwnedByThisThread(h)) {
    ++h.recursion;
    return Grab::Signalled;
  }
  // A releaser that died after clearing the owner leaves the lock held by a dead thread: take it over.
  Recover(h.ownership, pthread_mutex_trylock(&h.ownership));
  h.ownerPid = ::getpid();
  h.ownerTid = ::gettid();
  h.recursion = 1;
  KeepMappedWhileOwned(object.segment);
  return std::exchange(h.abandoned, 0) ? Grab::Abandoned : Grab::Signalled;
}

bool ReleaseOwnership(const SyncObject& object) {
  ObjectHeader& h = object.Header();
  if (!OwnedByThisThread(h)) return false;
  if (--h.recursion > 0) return true;
  h.ownerPid = 0;
  h.ownerTid = 0;
  pthread_mutex_unlock(&h.ownership);
  ForgetOwned(*object.segment);
  AnnounceChange(h);
  return true;
}

void OwnAtCreation(ObjectHeader& h) {
  pthread_mutex_lock(&h.ownership);
  h.ownerPid = ::getpid();
  h.ownerTid = ::gettid();
  h.recursion = 1;
}

void DisownAtDiscard(ObjectHeader& h) {
  if (OwnedByThisThread(h)) pthread_mutex_unlock(&h.ownership);
}

void AnnounceChange(ObjectHeader& h) {
  std::atomic_ref<std::uint32_t>(h.changes).fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, &h.changes, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zv::win32
