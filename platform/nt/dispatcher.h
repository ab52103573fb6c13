// Objects a thread can wait on (events, timers, threads) and the wait itself. All of them change state under
// one dispatcher lock; a waiting thread sleeps on its own condition variable until a signal or its deadline.
#pragma once

#include <mutex>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

enum : UCHAR {
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  ThreadObject = 6,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Spare[3];
  LONG SignalState;
  LIST_ENTRY WaitListHead;
};

enum KWAIT_REASON { Executive = 0, DelayExecution = 4, UserRequest = 6, WrQueue = 15 };

// timeout: nullptr waits without end, a negative value is relative, a positive one is an absolute system time,
// 0 only tests the state. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

namespace zvnt {

// Threads blocked in a wait with a time-out; a test reads it to know that a wait has begun before it moves a
// fake clock.
ULONG TimedWaiterCount();

}  // namespace zvnt

namespace zvnt::detail {

std::mutex& DispatcherLock();
void InitializeHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state);
// With the lock held: signal the object and wake its waiters (all of them, or one for the synchronization
// kinds, which then stay not signalled).
void SignalObject(DISPATCHER_HEADER* header);
// With the lock held: let every timed waiter look at the clock again.
void NotifyTimedWaiters();
// Interrupt time at which a timeout ends.
LONGLONG DeadlineOf(const LARGE_INTEGER& timeout);

// Generic waiting on a list of the caller's own (used by resources): with the lock held, blocks until
// WakeAll on that list.
void BlockOn(std::unique_lock<std::mutex>& lk, LIST_ENTRY* waiters);
void WakeAll(LIST_ENTRY* waiters);

}  // namespace zvnt::detail
