/*
 * Keeps, for each file, the locks held and a queue of requests that wait. A request is tested
 * against the held locks, then either applied, refused or queued; whatever gives up a lock runs
 * the queue again, so waiters are granted within the same call. Changes and grants are gathered in
 * the caller's LockOutcome. Forget comes last in each operation, because it may erase the file's
 * entry and with it the references in use.
 */
#include "platform/host/view_locks.h"

#include <algorithm>

namespace zv {

namespace {

// Ends are inclusive: 0-9 and 9-20 overlap, 0-9 and 10-20 don't.
bool Overlaps(const HeldLock& a, const HeldLock& b) { return a.Start <= b.End && b.Start <= a.End; }

// b begins right after a ends, or a right after b.
bool Adjacent(const HeldLock& a, const HeldLock& b) {
  // The test for kLockToEnd comes first because adding 1 to the largest value would overflow.
  return (a.End != kLockToEnd && a.End + 1 == b.Start) || (b.End != kLockToEnd && b.End + 1 == a.Start);
}

// Pid is left out, so two holds that differ in it alone count as the same.
bool SameHold(const HeldLock& a, const HeldLock& b) {
  return a.Kind == b.Kind && a.Owner == b.Owner && a.Open == b.Open && a.Start == b.Start && a.End == b.End &&
         a.Exclusive == b.Exclusive;
}

bool Contains(const std::vector<HeldLock>& locks, const HeldLock& lock) {
  return std::any_of(locks.begin(), locks.end(), [&](const HeldLock& l) { return SameHold(l, lock); });
}

bool OwnedBy(const HeldLock& lock, LockKind kind, std::uint64_t owner) {
  return lock.Kind == kind && lock.Owner == owner;
}

// The conflicting lock that starts first, so that a test for a lock names the same one each time.
const HeldLock* FirstConflict(const std::vector<HeldLock>& held, const LockRequest& request) {
  // Giving up a lock can't conflict with anyone.
  if (request.Unlock) return nullptr;
  const HeldLock& want = request.Lock;
  const HeldLock* first = nullptr;
  for (const HeldLock& h : held) {
    // Two shared locks go together, and an owner never conflicts with itself. With equal starts
    // the one earlier in the table stays.
    if (h.Kind == want.Kind && h.Owner != want.Owner && (h.Exclusive || want.Exclusive) && Overlaps(h, want) &&
        (first == nullptr || h.Start < first->Start)) {
      first = &h;
    }
  }
  return first;
}

// What one owner holds after a record-lock request: the range is cut out of what it held, and a lock taken
// swallows the owner's locks of its type that it overlaps or touches.
std::vector<HeldLock> RecordLocksAfter(const std::vector<HeldLock>& before, const LockRequest& request) {
  const HeldLock& want = request.Lock;
  std::vector<HeldLock> after;
  HeldLock merged = want;
  for (const HeldLock& h : before) {
    // Comparing with the wanted range is enough, though merged may have grown: one owner's locks
    // of the same type never touch each other, since they were merged when taken.
    if (!request.Unlock && h.Exclusive == want.Exclusive && (Overlaps(h, want) || Adjacent(h, want))) {
      merged.Start = std::min(merged.Start, h.Start);
      merged.End = std::max(merged.End, h.End);
      continue;
    }
    if (!Overlaps(h, want)) {
      after.push_back(h);
      continue;
    }
    // Cuts the range out of a lock that sticks out of it. Unlocking 40-59 from 0-99 leaves 0-39
    // and 60-99. Neither the - 1 nor the + 1 can overflow, because the held lock reaches further
    // on that side.
    if (h.Start < want.Start) {
      HeldLock left = h;
      left.End = want.Start - 1;
      after.push_back(left);
    }
    if (h.End > want.End) {
      HeldLock right = h;
      right.Start = want.End + 1;
      after.push_back(right);
    }
  }
  if (!request.Unlock) {
    // An unchanged lock stays as it was taken.
    auto same = std::find_if(before.begin(), before.end(), [&](const HeldLock& h) {
      return h.Start == merged.Start && h.End == merged.End && h.Exclusive == merged.Exclusive;
    });
    // Asking again for part of a held lock merges back to the same range; keeping the old entry
    // preserves its open and pid, and Apply reports no change.
    after.push_back(same != before.end() ? *same : merged);
  }
  return after;
}

}  // namespace

std::optional<HeldLock> ViewLocks::Conflict(const LockRequest& request) const {
  auto it = m_files.find(request.File);
  if (it == m_files.end()) return std::nullopt;
  const HeldLock* conflict = FirstConflict(it->second.held, request);
  return conflict != nullptr ? std::optional<HeldLock>(*conflict) : std::nullopt;
}

ViewLocks::Result ViewLocks::Set(const LockRequest& request, LockWaiter* waiter, LockOutcome* outcome) {
  // This creates the entry if the file has none; Forget drops it again if nothing is held or
  // waiting.
  FileLocks& file = m_files[request.File];
  const HeldLock& want = request.Lock;
  Result result = Result::Granted;
  if (want.Kind == LockKind::WholeFile) {
    auto own = std::find_if(file.held.begin(), file.held.end(),
                            [&](const HeldLock& h) { return OwnedBy(h, LockKind::WholeFile, want.Owner); });
    if (own != file.held.end() && !request.Unlock && own->Exclusive == want.Exclusive) return Result::Granted;
    // Passed as a copy, because Remove erases the element own points to and reads the lock
    // afterwards.
    if (own != file.held.end()) Remove(request.File, file, HeldLock(*own), outcome);
  }
  if (FirstConflict(file.held, request) != nullptr) {
    result = waiter != nullptr ? Result::Queued : Result::Conflict;
    if (waiter != nullptr) file.waiters.push_back(waiter);
  } else if (want.Kind == LockKind::Record || !request.Unlock) {
    Apply(request.File, file, request, outcome);
  }
  // Needed even after a refusal, since a whole-file lock given up above may let others in.
  GrantWaiters(request.File, file, outcome);
  Forget(request.File);
  return result;
}

bool ViewLocks::Cancel(LockWaiter* waiter) {
  // The file is read from the waiter, so it must still be alive here.
  auto it = m_files.find(waiter->Request.File);
  if (it == m_files.end()) return false;
  auto& waiters = it->second.waiters;
  auto queued = std::find(waiters.begin(), waiters.end(), waiter);
  if (queued == waiters.end()) return false;
  waiters.erase(queued);
  Forget(waiter->Request.File);
  return true;
}

void ViewLocks::ReleaseOwner(std::uint64_t fileId, std::uint64_t owner, LockOutcome* outcome) {
  auto it = m_files.find(fileId);
  if (it == m_files.end()) return;
  FileLocks& file = it->second;
  // Collected first, because Remove erases from the list being walked.
  std::vector<HeldLock> gone;
  for (const HeldLock& h : file.held) {
    if (OwnedBy(h, LockKind::Record, owner)) gone.push_back(h);
  }
  for (const HeldLock& h : gone) Remove(fileId, file, h, outcome);
  GrantWaiters(fileId, file, outcome);
  Forget(fileId);
}

void ViewLocks::ReleaseOpen(const ViewHandle* open, LockOutcome* outcome) {
  std::vector<std::uint64_t> ids;
  // The ids are copied because Forget may erase entries from the map during the loop.
  for (const auto& [id, file] : m_files) ids.push_back(id);
  for (std::uint64_t id : ids) {
    FileLocks& file = m_files[id];
    std::vector<HeldLock> gone;
    for (const HeldLock& h : file.held) {
      if (h.Open == open) gone.push_back(h);
    }
    for (const HeldLock& h : gone) Remove(id, file, h, outcome);
    GrantWaiters(id, file, outcome);
    Forget(id);
  }
}

// The waiters are handed back without being granted, and held locks stay as they are.
std::vector<LockWaiter*> ViewLocks::TakeWaiters() {
  std::vector<LockWaiter*> all;
  std::vector<std::uint64_t> ids;
  for (auto& [id, file] : m_files) {
    all.insert(all.end(), file.waiters.begin(), file.waiters.end());
    file.waiters.clear();
    ids.push_back(id);
  }
  for (std::uint64_t id : ids) Forget(id);
  return all;
}

// Replaces what one owner holds and reports the difference. The caller has already ruled out a
// conflict. Changing 40-59 of a shared 0-99 to exclusive gives up 0-99, then takes 0-39 and 60-99
// shared and 40-59 exclusive.
void ViewLocks::Apply(std::uint64_t fileId, FileLocks& file, const LockRequest& request, LockOutcome* outcome) {
  const HeldLock& want = request.Lock;
  std::vector<HeldLock> before;
  std::vector<HeldLock> others;
  for (const HeldLock& h : file.held) (OwnedBy(h, want.Kind, want.Owner) ? before : others).push_back(h);
  std::vector<HeldLock> after;
  if (want.Kind == LockKind::Record) {
    after = RecordLocksAfter(before, request);
  } else if (!request.Unlock) {
    after.push_back(want);
  }
  for (const HeldLock& h : before) {
    if (!Contains(after, h)) outcome->Changes.push_back({fileId, false, h});
  }
  for (const HeldLock& h : after) {
    if (!Contains(before, h)) outcome->Changes.push_back({fileId, true, h});
  }
  others.insert(others.end(), after.begin(), after.end());
  file.held = std::move(others);
}

void ViewLocks::Remove(std::uint64_t fileId, FileLocks& file, const HeldLock& lock, LockOutcome* outcome) {
  auto it = std::find_if(file.held.begin(), file.held.end(), [&](const HeldLock& h) { return SameHold(h, lock); });
  if (it == file.held.end()) return;
  file.held.erase(it);
  outcome->Changes.push_back({fileId, false, lock});
}

void ViewLocks::GrantWaiters(std::uint64_t fileId, FileLocks& file, LockOutcome* outcome) {
  // A grant may itself give up bytes (a lock changing type), so the queue is looked at again after each.
  for (bool granted = true; granted;) {
    granted = false;
    for (auto it = file.waiters.begin(); it != file.waiters.end(); ++it) {
      LockWaiter* waiter = *it;
      // A waiter that is still kept out doesn't hold up those behind it.
      if (FirstConflict(file.held, waiter->Request) != nullptr) continue;
      file.waiters.erase(it);
      Apply(fileId, file, waiter->Request, outcome);
      outcome->Granted.push_back(waiter);
      granted = true;
      // The erase made the iterator invalid, so the search starts again at the front, which
      // favours the longest waiting.
      break;
    }
  }
}

void ViewLocks::Forget(std::uint64_t fileId) {
  auto it = m_files.find(fileId);
  if (it != m_files.end() && it->second.held.empty() && it->second.waiters.empty()) m_files.erase(it);
}

}  // namespace zv
