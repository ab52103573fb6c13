// The locks Linux programs hold on the files of a view, with the semantics Linux gives them on a local file:
// record locks (fcntl; a process's locks and an open file description's, told apart only by their owner) split,
// merge and change type within one owner and conflict between owners; whole-file locks (flock) belong to an
// open file description, are replaced when taken again and never meet record locks. Requests that would have
// to wait are queued in order and granted when what kept them out goes. Every change of what is held comes
// back as exact ranges taken and given up, in order, so that the volume can be told of each one.
// Not thread-safe: the caller guards the table.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zv {

class ViewHandle;

enum class LockKind { Record, WholeFile };

inline constexpr std::int64_t kLockToEnd = INT64_MAX;  // last byte of a lock that runs to the end of any file

struct HeldLock {
  LockKind Kind = LockKind::Record;
  std::uint64_t Owner = 0;
  const ViewHandle* Open = nullptr;  // the open it was last taken through
  std::int64_t Start = 0;
  std::int64_t End = kLockToEnd;  // last byte, inclusive
  bool Exclusive = false;
  std::uint32_t Pid = 0;  // of the process that took it
};

struct LockRequest {
  std::uint64_t File = 0;
  HeldLock Lock;  // the range, owner and kind asked for
  bool Unlock = false;
};

// A lock taken or given up on a file.
struct LockChange {
  std::uint64_t File = 0;
  bool Taken = false;
  HeldLock Lock;
};

// A request that waits; the table holds it while it is queued.
struct LockWaiter {
  LockRequest Request;
};

struct LockOutcome {
  std::vector<LockChange> Changes;
  std::vector<LockWaiter*> Granted;  // waiters granted by what this call gave up, in the order granted
};

class ViewLocks {
 public:
  enum class Result { Granted, Conflict, Queued };

  // The first lock of another owner that keeps the request out; nothing when it could be granted now.
  std::optional<HeldLock> Conflict(const LockRequest& request) const;
  // Takes, changes or gives up a lock. A request that conflicts is queued when `waiter` is given (its Request
  // is this one), else refused. A whole-file lock taken again gives up the owner's old one first, even when the
  // new one is then refused or queued.
  Result Set(const LockRequest& request, LockWaiter* waiter, LockOutcome* outcome);
  // Takes the waiter out of the queue; false when it is not queued (granted, or never queued).
  bool Cancel(LockWaiter* waiter);
  // A process closed a descriptor of the file: its record locks on the file go.
  void ReleaseOwner(std::uint64_t file, std::uint64_t owner, LockOutcome* outcome);
  // The last reference to an open went: every lock taken through it goes.
  void ReleaseOpen(const ViewHandle* open, LockOutcome* outcome);
  // Every queued waiter, taken out of the queues.
  std::vector<LockWaiter*> TakeWaiters();

 private:
  struct FileLocks {
    std::vector<HeldLock> held;
    std::deque<LockWaiter*> waiters;
  };

  bool Grantable(const FileLocks& file, const LockRequest& request) const;
  void Apply(std::uint64_t fileId, FileLocks& file, const LockRequest& request, LockOutcome* outcome);
  void Remove(std::uint64_t fileId, FileLocks& file, const HeldLock& lock, LockOutcome* outcome);
  void GrantWaiters(std::uint64_t fileId, FileLocks& file, LockOutcome* outcome);
  void Forget(std::uint64_t fileId);

  std::unordered_map<std::uint64_t, FileLocks> m_files;
};

}  // namespace zv
