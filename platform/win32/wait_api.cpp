/*
 * Waits for one or all of a set of sync objects. Each turn of the loop in WaitForObjects makes a
 * pass over the objects under their state locks, which either takes what it needs and ends the
 * wait or leaves a snapshot of every change counter. The thread then sleeps on those counters as
 * futexes until one differs from its snapshot or a time limit passes, and tries again. A wake-up
 * is only a hint; the next pass decides.
 */
#include "platform/win32/sync_api.h"
#include "platform/win32/sync_object.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <numeric>
#include <optional>
#include <vector>

using namespace zv::win32;

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using Objects = std::vector<std::shared_ptr<SyncObject>>;

// Between looks at a mutex whose owner lives: its death wakes nobody.
constexpr auto kOwnerDeathPoll = std::chrono::milliseconds(50);
// Every other sleep is woken by the change itself; this only bounds it.
constexpr auto kLongestSleep = std::chrono::seconds(1);
// Without futex_waitv only the first object wakes the sleeper; the others are polled this often.
constexpr auto kSingleFutexPoll = std::chrono::milliseconds(10);

struct Pass {
  std::optional<DWORD> result;  // set when the wait is over
  // Another thread owns one of the objects, so the next sleep must be the short one.
  bool ownerLives = false;
};

std::uint32_t Snapshot(ObjectHeader& h) {
  return std::atomic_ref<std::uint32_t>(h.changes).load(std::memory_order_acquire);
}

DWORD Failed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Locks one object at a time and takes the first that is signalled. If 1 and 2 both are, the
// result is WAIT_OBJECT_0 + 1 and object 2 is left as it was.
Pass TryAny(const Objects& objects, std::vector<futex_waitv>& watch) {
  Pass pass;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const SyncObject& object = *objects[i];
    StateLock lock(object.Header());
    if (!lock.Held()) {
      pass.result = Failed(ERROR_TIMEOUT);
      return pass;
    }
    ReapDeadOwner(object);
    // Read under the lock and before the test. A change made after the lock is released makes the
    // counter differ from this value, so the sleep returns at once and the change is not missed.
    watch[i].val = Snapshot(object.Header());
    if (IsSignalled(object)) {
      const DWORD base = Take(object) == Grab::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      pass.result = base + static_cast<DWORD>(i);
      return pass;
    }
    pass.ownerLives |= IsOwnedByOtherThread(object);
  }
  return pass;
}

// Locks every object (in an order all processes share), so that they are taken all at once or not at all.
Pass TryAll(const Objects& objects, const std::vector<std::size_t>& lockOrder, std::vector<futex_waitv>& watch) {
  Pass pass;
  // Holds all locks until the function returns. A deque adds elements without moving those it has.
  std::deque<StateLock> locks;
  bool all = true;
  for (std::size_t i : lockOrder) {
    const SyncObject& object = *objects[i];
    if (!locks.emplace_back(object.Header()).Held()) {
      pass.result = Failed(ERROR_TIMEOUT);
      return pass;
    }
    ReapDeadOwner(object);
    watch[i].val = Snapshot(object.Header());
    // The loop does not stop at an object that is not signalled, because the sleep needs a fresh
    // snapshot of each one.
    all = all && IsSignalled(object);
    pass.ownerLives |= IsOwnedByOtherThread(object);
  }
  if (!all) return pass;
  std::optional<DWORD> abandoned;
  // Goes by the caller's order, not the lock order, so the lowest abandoned index is reported:
  // with 1 and 3 abandoned it is WAIT_ABANDONED_0 + 1. The rest are still taken.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (Take(*objects[i]) == Grab::Abandoned && !abandoned) abandoned = static_cast<DWORD>(i);
  }
  pass.result = abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
  return pass;
}

timespec ToTimespec(Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Sleeps until one of the watched words differs from its snapshot, or until `until`.
void SleepUntilChanged(std::vector<futex_waitv>& watch, Clock::time_point until) {
  // Remembers for the whole process that the kernel lacks futex_waitv, so the call is not tried
  // again.
  static std::atomic<bool> noWaitv{false};
  if (!noWaitv.load(std::memory_order_relaxed)) {
    const timespec deadline = ToTimespec(until);
    // The deadline is absolute on the monotonic clock. Any outcome but ENOSYS, be it a wake, a
    // time-out, a changed value or a signal, goes back to the caller's loop.
    if (::syscall(SYS_futex_waitv, watch.data(), static_cast<unsigned>(watch.size()), 0u, &deadline,
                  CLOCK_MONOTONIC) >= 0 ||
        errno != ENOSYS) {
      return;
    }
    noWaitv = true;
  }
  // FUTEX_WAIT takes a relative time. With 200 ms left this sleeps at most 10 ms, with 4 ms left
  // at most 4.
  const auto span = std::min<Clock::duration>(until - Clock::now(), kSingleFutexPoll);
  if (span <= Clock::duration::zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  const timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(watch[0].uaddr), FUTEX_WAIT,
            static_cast<std::uint32_t>(watch[0].val), &relative, nullptr, 0);
}

DWORD WaitForObjects(const Objects& objects, bool waitAll, DWORD milliseconds) {
  std::optional<Clock::time_point> deadline;
  // With 0 milliseconds the deadline is now, yet one full pass is made before WAIT_TIMEOUT, so a
  // signalled object is still taken.
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  std::vector<futex_waitv> watch(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    watch[i].uaddr = reinterpret_cast<std::uintptr_t>(&objects[i]->Header().changes);
    // Without the private flag, so that a wake from another process that shares the memory reaches
    // this sleeper.
    watch[i].flags = FUTEX_32;
  }
  std::vector<std::size_t> lockOrder(objects.size());
  std::iota(lockOrder.begin(), lockOrder.end(), 0);
  if (waitAll) {
    auto id = [&](std::size_t i) { return objects[i]->segment->Id(); };
    // Two waits that name the same objects in opposite orders would otherwise each hold a lock the
    // other needs.
    std::sort(lockOrder.begin(), lockOrder.end(), [&](std::size_t a, std::size_t b) { return id(a) < id(b); });
    for (std::size_t k = 1; k < lockOrder.size(); ++k) {
      // After sorting, equal ids are neighbours. An object named twice would be locked twice by
      // TryAll, so the wait is refused; a wait for any object allows it.
      if (id(lockOrder[k - 1]) == id(lockOrder[k])) return Failed(ERROR_INVALID_PARAMETER);
    }
  }

  for (;;) {
    const Pass pass = waitAll ? TryAll(objects, lockOrder, watch) : TryAny(objects, watch);
    if (pass.result) return *pass.result;
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return WAIT_TIMEOUT;
    auto until = now + (pass.ownerLives ? Clock::duration(kOwnerDeathPoll) : Clock::duration(kLongestSleep));
    // With 30 ms left the sleep ends at the deadline, not after 50 ms or 1 s.
    if (deadline) until = std::min(until, *deadline);
    SleepUntilChanged(watch, until);
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (!handles || count == 0 || count > MAXIMUM_WAIT_OBJECTS) return Failed(ERROR_INVALID_PARAMETER);
  // These shared pointers keep the objects alive until the wait ends. One handle that is not a
  // sync object fails the call before anything is taken.
  Objects objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandleAs<SyncObject>(handles[i]);
    if (!object) return Failed(ERROR_INVALID_HANDLE);
    objects.push_back(std::move(object));
  }
  return WaitForObjects(objects, waitAll != FALSE, milliseconds);
}
