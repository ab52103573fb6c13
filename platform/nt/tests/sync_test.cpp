// Events, timed waits on the fake clock, resources, spin locks, interlocked operations and system threads.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/nt/bugcheck.h"
#include "platform/nt/clock.h"
#include "platform/nt/eresource.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/irql.h"
#include "platform/nt/spin_lock.h"
#include "platform/nt/sync_event.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/thread_state.h"

namespace {

// Counts the entries of the circular wait list; the head itself is not a waiter. The dispatcher
// lock is needed because waiting threads link and unlink themselves meanwhile.
int Waiters(DISPATCHER_HEADER* h) {
  std::lock_guard<std::mutex> g(zvnt::detail::DispatcherLock());
  int n = 0;
  for (LIST_ENTRY* e = h->WaitListHead.Flink; e != &h->WaitListHead; e = e->Flink) ++n;
  return n;
}

// Real time is only used to let the other threads reach their wait; no result depends on it.
void AwaitWaiters(DISPATCHER_HEADER* h, int n) {
  // Polls in steps of a millisecond, up to 10000 times, so a thread that never waits fails the
  // assertion instead of hanging the test.
  for (int i = 0; i < 10000 && Waiters(h) != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Waiters(h), n);
}

LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  // A negative time is relative to now, a positive one would be an absolute moment. 100 ms becomes
  // -100 * kUnitsPerMs.
  t.QuadPart = -ms * zvnt::kUnitsPerMs;
  return t;
}

TEST(Event, TimedWaitEndsExactlyAtItsDeadlineOnTheFakeClock) {
  zvnt::FakeClock clock;
  zvnt::ScopedClock use(clock);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // -1 means that the wait has not returned; it differs from both STATUS_SUCCESS and
  // STATUS_TIMEOUT.
  std::atomic<NTSTATUS> result{-1};
  std::thread waiter([&] {
    LARGE_INTEGER timeout = RelativeMs(100);
    result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
  });
  // The clock may move only once the waiter is queued. Otherwise the deadline would be counted
  // from the advanced time and the wait would not end at 100 ms.
  AwaitWaiters(&event.Header, 1);
  // At 99 of 100 ms the waiter must still be queued; the one further millisecond brings it exactly
  // to the deadline.
  clock.AdvanceMs(99);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(Waiters(&event.Header), 1);
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);
  EXPECT_EQ(Waiters(&event.Header), 0);
}

TEST(Event, SignalEndsATimedWaitWithSuccessAndZeroTimeoutOnlyPolls) {
  zvnt::FakeClock clock;
  zvnt::ScopedClock use(clock);
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  // Zero is neither relative nor in the future: the call looks at the event and returns at once,
  // without queueing.
  LARGE_INTEGER poll{};
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
  std::atomic<NTSTATUS> result{-1};
  std::thread waiter([&] {
    LARGE_INTEGER timeout = RelativeMs(3000);
    result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
  });
  AwaitWaiters(&event.Header, 1);
  // The fake clock is never advanced here, so the signal alone can end the 3000 ms wait.
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 0);  // consumed by the waiter
}

TEST(Event, NotificationReleasesEveryWaiterSynchronizationOneAtATime) {
  for (EVENT_TYPE type : {NotificationEvent, SynchronizationEvent}) {
    KEVENT event;
    KeInitializeEvent(&event, type, FALSE);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&] {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        ++released;
      });
    }
    // Both threads must be queued before the signal, or a late one could find the event already
    // set and the test would not show how waiters are released.
    AwaitWaiters(&event.Header, 2);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    if (type == NotificationEvent) {
      for (auto& w : waiters) w.join();
      EXPECT_EQ(released.load(), 2);
      // A notification event stays signalled after releasing its waiters, until it is reset.
      EXPECT_EQ(KeReadStateEvent(&event), 1);
    } else {
      // One waiter has left the list and one remains. The released waiter used up the signal, so
      // the state is 0 and the second thread needs a KeSetEvent of its own.
      AwaitWaiters(&event.Header, 1);
      EXPECT_EQ(KeReadStateEvent(&event), 0);
      KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
      for (auto& w : waiters) w.join();
      EXPECT_EQ(released.load(), 2);
    }
  }
}

TEST(Event, BlockingWaitAtDispatchLevelStopsTheSystem) {
  zvnt::ScopedThrowingBugCheck stops;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
  LARGE_INTEGER poll{};
  // A poll cannot block and is therefore allowed at DISPATCH_LEVEL. Any timeout that could block,
  // even 1 ms, stops the system, and so does PAGED_CODE.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
  LARGE_INTEGER timeout = RelativeMs(1);
  EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), zvnt::BugCheckException);
  EXPECT_THROW(PAGED_CODE(), zvnt::BugCheckException);
}

TEST(SpinLock, RaisesToDispatchAndRestoresTheLevel) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // The previous level is handed out through old and must be given back on release, since the lock
  // does not lower the level by itself.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Resource, SharedOwnersExcludeAWriterAndTheWriterMayRecurse) {
  ERESOURCE resource;
  ExInitializeResourceLite(&resource);
  KeEnterCriticalRegion();
  EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, TRUE));
  std::thread other([&] {
    // Critical regions belong to a thread, so each thread enters its own before it touches the
    // resource.
    KeEnterCriticalRegion();
    // FALSE means do not wait: the answer comes back at once. A waiting call for exclusive access
    // would never return, as the main thread keeps its shared hold until after the join.
    EXPECT_TRUE(ExAcquireResourceSharedLite(&resource, FALSE));
    EXPECT_FALSE(ExAcquireResourceExclusiveLite(&resource, FALSE));
    ExReleaseResourceLite(&resource);
    KeLeaveCriticalRegion();
  });
  other.join();
  ExReleaseResourceLite(&resource);
  EXPECT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  // The owner may take it again, but each acquisition needs a release of its own, hence the two
  // releases further down.
  EXPECT_TRUE(ExAcquireResourceExclusiveLite(&resource, TRUE));
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&resource));
  std::thread reader([&] {
    KeEnterCriticalRegion();
    EXPECT_FALSE(ExAcquireResourceSharedLite(&resource, FALSE));
    KeLeaveCriticalRegion();
  });
  reader.join();
  ExReleaseResourceLite(&resource);
  ExReleaseResourceLite(&resource);
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&resource));
  KeLeaveCriticalRegion();
  ExDeleteResourceLite(&resource);
}

TEST(Resource, WaitingWriterGetsTheResourceWhenTheReaderLeaves) {
  ERESOURCE resource;
  ExInitializeResourceLite(&resource);
  KeEnterCriticalRegion();
  ExAcquireResourceSharedLite(&resource, TRUE);
  std::atomic<bool> acquired{false};
  std::thread writer([&] {
    KeEnterCriticalRegion();
    ExAcquireResourceExclusiveLite(&resource, TRUE);
    acquired = true;
    ExReleaseResourceLite(&resource);
    KeLeaveCriticalRegion();
  });
  for (int i = 0; i < 10000; ++i) {
    std::lock_guard<std::mutex> g(zvnt::detail::DispatcherLock());
    if (!IsListEmpty(&resource.Waiters)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(acquired.load());
  // The writer is queued by now, so this release has to hand the resource over and wake it.
  // Without that, the join below would not return.
  ExReleaseResourceLite(&resource);
  writer.join();
  EXPECT_TRUE(acquired.load());
  KeLeaveCriticalRegion();
  ExDeleteResourceLite(&resource);
}

TEST(Resource, TakingItOutsideACriticalRegionStopsTheSystem) {
  zvnt::ScopedThrowingBugCheck stops;
  ERESOURCE resource;
  ExInitializeResourceLite(&resource);
  // No critical region was entered, so the call must stop before it takes the resource; deleting
  // it afterwards relies on that.
  EXPECT_THROW(ExAcquireResourceExclusiveLite(&resource, TRUE), zvnt::BugCheckException);
  ExDeleteResourceLite(&resource);
}

TEST(Interlocked, ConcurrentIncrementsAreNeverLost) {
  LONG count32 = 0;
  LONGLONG count64 = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        InterlockedIncrement(&count32);
        // Adds 2^32 each time, so the sum lies entirely in the upper half and an addition done in
        // 32 bits would leave it at zero.
        InterlockedExchangeAdd64(&count64, 0x100000000LL);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count32, 80000);
  EXPECT_EQ(count64, 80000 * 0x100000000LL);
  // The call returns the value it found, changed or not. The first finds 80000 and stores 5; the
  // second expects 80000, finds 5 and leaves it.
  EXPECT_EQ(InterlockedCompareExchange(&count32, 5, 80000), 80000);
  EXPECT_EQ(InterlockedCompareExchange(&count32, 6, 80000), 5);
  EXPECT_EQ(count32, 5);
  EXPECT_EQ(InterlockedCompareExchange64(&count64, -1, 0), 80000 * 0x100000000LL);
}

struct ThreadRun {
  // A starting value the thread is expected to overwrite, so a body that never ran cannot pass for
  // one at PASSIVE_LEVEL.
  KIRQL level = 99;
  int steps = 0;
};

void ThreadBody(PVOID context) {
  auto* run = static_cast<ThreadRun*>(context);
  run->level = KeGetCurrentIrql();
  run->steps = 1;
  PsTerminateSystemThread(STATUS_SUCCESS);
}

ULONG_PTR IdOf(HANDLE id) { return reinterpret_cast<ULONG_PTR>(id); }
// Asks the kernel directly, which gives an independent value to compare PsGetCurrentThreadId with.
ULONG_PTR KernelThreadId() { return static_cast<ULONG_PTR>(syscall(SYS_gettid)); }

TEST(SystemThread, EachThreadHasItsOwnIdAndAForkedChildItsNewOne) {
  const ULONG_PTR mine = IdOf(PsGetCurrentThreadId());
  EXPECT_EQ(mine, KernelThreadId());
  // A repeated call must give the same id, whether or not it was remembered from the first.
  EXPECT_EQ(IdOf(PsGetCurrentThreadId()), mine);
  ULONG_PTR other = 0, otherKernel = 0;
  std::thread([&] {
    other = IdOf(PsGetCurrentThreadId());
    otherKernel = KernelThreadId();
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, mine);
  // The child's one thread is not the thread that forked it: it must not go on with the parent's id.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, 0 for a match. _exit skips the exit handlers and
  // buffered output copied from the parent, and keeps the child from running the remaining tests.
  if (child == 0) _exit(IdOf(PsGetCurrentThreadId()) == KernelThreadId() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was told its parent's thread id";
}

TEST(SystemThread, CreatorJoinsByWaitingOnTheThreadObject) {
  ThreadRun run;
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, &ThreadBody, &run),
            STATUS_SUCCESS);
  PVOID thread;
  // The reference is taken while the handle is still open, so the thread object survives ZwClose
  // and can be waited on.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
  // The thread object becomes signalled when the thread ends. The wait must come before run is
  // read, and before it goes out of scope, because the thread writes to it.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(thread);
  EXPECT_EQ(run.steps, 1);
  EXPECT_EQ(run.level, PASSIVE_LEVEL);
}

}  // namespace
