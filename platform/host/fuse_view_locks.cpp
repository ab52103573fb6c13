#include "platform/host/fuse_view_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/nt/requestor.h"

namespace zv {

namespace {

// A request that waits for its lock. Whoever takes it out of the table's queue answers and frees it.
struct PendingLock : LockWaiter {
  PendingLock(const LockRequest& request, fuse_req_t waiting) : LockWaiter{request}, req(waiting) {}
  fuse_req_t req;
  bool interrupted = false;  // before it was queued
};

const ViewHandle& OpenOf(fuse_file_info* fi) { return *reinterpret_cast<OpenNode*>(fi->fh)->handle; }

// Every open of a file shares the file system's context of the file.
std::uint64_t FileOf(const ViewHandle& open) { return reinterpret_cast<std::uintptr_t>(open.File()->FsContext); }

ULONG KeyOf(std::uint64_t owner) { return static_cast<ULONG>(owner ^ (owner >> 32)); }

// Tells the volume what changed, in order; under LocksLock.
void Tell(FuseViewState& state, const std::vector<LockChange>& changes) {
  for (const LockChange& change : changes) {
    const HeldLock& lock = change.Lock;
    // A lock to the end of any file stops one byte short, so that its end is still an offset.
    const LONGLONG length = lock.End == kLockToEnd ? kLockToEnd - lock.Start : lock.End - lock.Start + 1;
    // The table has decided for the program; a volume that cannot record a lock changes nothing for it.
    if (change.Taken) {
      (void)state.Volume.Lock(*lock.Open, lock.Start, length, KeyOf(lock.Owner), lock.Exclusive);
    } else {
      (void)state.Volume.Unlock(*lock.Open, lock.Start, length, KeyOf(lock.Owner));
    }
  }
}

void Answer(const std::vector<LockWaiter*>& waiters, int error) {
  for (LockWaiter* waiter : waiters) {
    auto* pending = static_cast<PendingLock*>(waiter);
    fuse_req_interrupt_func(pending->req, nullptr, nullptr);  // waits for an interrupt being handled
    fuse_reply_err(pending->req, error);
    delete pending;
  }
}

// Runs a change of the table, tells the volume, then answers the waiters that the change granted.
template <typename ChangeTable>
void Change(FuseViewState& state, ChangeTable change) {
  LockOutcome outcome;
  {
    std::lock_guard<std::mutex> g(state.LocksLock);
    change(outcome);
    Tell(state, outcome.Changes);
  }
  Answer(outcome.Granted, 0);
}

// Called with the request's own lock held, never with LocksLock.
void OnInterrupt(fuse_req_t req, void* data) {
  auto* pending = static_cast<PendingLock*>(data);
  FuseViewState& state = StateOf(req);
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> g(state.LocksLock);
    cancelled = state.Locks.Cancel(pending);
    if (!cancelled) pending->interrupted = true;
  }
  if (!cancelled) return;
  fuse_reply_err(req, EINTR);
  delete pending;
}

void Place(fuse_req_t req, const LockRequest& request, bool wait) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  ViewLocks::Result result = ViewLocks::Result::Conflict;
  if (!wait) {
    Change(state, [&](LockOutcome& outcome) { result = state.Locks.Set(request, nullptr, &outcome); });
    fuse_reply_err(req, result == ViewLocks::Result::Granted ? 0 : EAGAIN);
    return;
  }
  auto* pending = new PendingLock(request, req);
  fuse_req_interrupt_func(req, &OnInterrupt, pending);  // runs it at once when the interrupt came already
  bool interrupted = false;
  Change(state, [&](LockOutcome& outcome) {
    interrupted = pending->interrupted;
    if (!interrupted) result = state.Locks.Set(request, pending, &outcome);
  });
  if (result == ViewLocks::Result::Queued) return;  // answered when granted or interrupted
  fuse_req_interrupt_func(req, nullptr, nullptr);
  fuse_reply_err(req, interrupted ? EINTR : result == ViewLocks::Result::Granted ? 0 : EAGAIN);
  delete pending;
}

LockRequest RecordRequest(fuse_file_info* fi, const struct flock& lock) {
  const ViewHandle& open = OpenOf(fi);
  LockRequest request;
  request.File = FileOf(open);
  request.Unlock = lock.l_type == F_UNLCK;
  request.Lock.Kind = LockKind::Record;
  request.Lock.Owner = fi->lock_owner;
  request.Lock.Open = &open;
  request.Lock.Start = lock.l_start;
  request.Lock.End = lock.l_len == 0 ? kLockToEnd : lock.l_start + lock.l_len - 1;
  request.Lock.Exclusive = lock.l_type == F_WRLCK;
  request.Lock.Pid = static_cast<std::uint32_t>(lock.l_pid);
  return request;
}

}  // namespace

void GetLock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock) {
  FuseViewState& state = StateOf(req);
  std::optional<HeldLock> conflict;
  {
    std::lock_guard<std::mutex> g(state.LocksLock);
    conflict = state.Locks.Conflict(RecordRequest(fi, *lock));
  }
  if (!conflict) {
    lock->l_type = F_UNLCK;
  } else {
    lock->l_type = conflict->Exclusive ? F_WRLCK : F_RDLCK;
    lock->l_whence = SEEK_SET;
    lock->l_start = conflict->Start;
    lock->l_len = conflict->End == kLockToEnd ? 0 : conflict->End - conflict->Start + 1;
    lock->l_pid = static_cast<pid_t>(conflict->Pid);
  }
  fuse_reply_lock(req, lock);
}

void SetLock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock, int sleep) {
  const LockRequest request = RecordRequest(fi, *lock);
  Place(req, request, sleep != 0 && !request.Unlock);
}

void WholeFileLock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op) {
  const ViewHandle& open = OpenOf(fi);
  LockRequest request;
  request.File = FileOf(open);
  request.Unlock = (op & LOCK_UN) != 0;
  request.Lock.Kind = LockKind::WholeFile;
  request.Lock.Owner = fi->lock_owner;
  request.Lock.Open = &open;
  request.Lock.Exclusive = (op & LOCK_EX) != 0;
  request.Lock.Pid = static_cast<std::uint32_t>(fuse_req_ctx(req)->pid);
  Place(req, request, (op & LOCK_NB) == 0 && !request.Unlock);
}

void ReleaseOwnerLocks(FuseViewState& state, const ViewHandle& open, std::uint64_t owner) {
  Change(state, [&](LockOutcome& outcome) { state.Locks.ReleaseOwner(FileOf(open), owner, &outcome); });
}

void ReleaseOpenLocks(FuseViewState& state, const ViewHandle& open) {
  Change(state, [&](LockOutcome& outcome) { state.Locks.ReleaseOpen(&open, &outcome); });
}

void AnswerLockWaiters(FuseViewState& state) {
  std::vector<LockWaiter*> waiters;
  {
    std::lock_guard<std::mutex> g(state.LocksLock);
    waiters = state.Locks.TakeWaiters();
  }
  Answer(waiters, ENOLCK);
}

}  // namespace zv
