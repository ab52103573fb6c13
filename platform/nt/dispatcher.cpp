/*
 * Blocks and wakes threads on dispatcher objects and on bare wait lists. Each thread has one wait
 * block, linked into the object's list and, when the wait has a deadline, into a shared list of
 * timed waiters. A signaller unlinks the block, marks it satisfied and notifies its condition
 * variable, and the waiter wakes to find the mark. The dispatcher lock guards lists, marks and
 * signal states, so callers of the signal, wake and block helpers must hold it.
 */
#include "platform/nt/dispatcher.h"

#include <condition_variable>

#include "platform/nt/clock.h"
#include "platform/nt/irql.h"

namespace zvnt::detail {
namespace {

struct WaitBlock {
  LIST_ENTRY ObjectLink;
  LIST_ENTRY TimedLink;
  std::condition_variable Wake;
  bool Satisfied = false;
};

thread_local WaitBlock t_waitBlock;

LIST_ENTRY& TimedWaiters() {
  static LIST_ENTRY head = {&head, &head};
  return head;
}

bool IsSynchronizationKind(const DISPATCHER_HEADER* h) {
  return h->Type == EventSynchronizationObject || h->Type == TimerSynchronizationObject;
}

void Satisfy(LIST_ENTRY* link) {
  WaitBlock* wb = CONTAINING_RECORD(link, WaitBlock, ObjectLink);
  wb->Satisfied = true;
  wb->Wake.notify_one();
}

}  // namespace

std::mutex& DispatcherLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void InitializeHeader(DISPATCHER_HEADER* header, UCHAR type, LONG state) {
  header->Type = type;
  header->SignalState = state;
  InitializeListHead(&header->WaitListHead);
}

void SignalObject(DISPATCHER_HEADER* h) {
  h->SignalState = 1;
  if (IsSynchronizationKind(h)) {
    if (!IsListEmpty(&h->WaitListHead)) {
      // The wake-up consumes the signal: one waiter goes on and the state returns to 0. With
      // nobody waiting it stays 1 until a later wait takes it.
      h->SignalState = 0;
      Satisfy(RemoveHeadList(&h->WaitListHead));
    }
    return;
  }
  while (!IsListEmpty(&h->WaitListHead)) Satisfy(RemoveHeadList(&h->WaitListHead));
}

// Does not set Satisfied, so a waiter whose deadline is still ahead goes back to sleep.
void NotifyTimedWaiters() {
  LIST_ENTRY& head = TimedWaiters();
  for (LIST_ENTRY* e = head.Flink; e != &head; e = e->Flink) CONTAINING_RECORD(e, WaitBlock, TimedLink)->Wake.notify_one();
}

LONGLONG DeadlineOf(const LARGE_INTEGER& timeout) {
  Clock& clock = CurrentClock();
  LONGLONG now = clock.InterruptTime();
  LONGLONG t = timeout.QuadPart;
  // Relative -50 at interrupt time 1000 ends at 1050; absolute 500 at system time 480 is 20 ahead
  // and ends at 1020. LLONG_MIN cannot be negated, hence the clamp.
  LONGLONG delta = t < 0 ? (t == LLONG_MIN ? LLONG_MAX : -t) : t - clock.SystemTime();
  if (delta < 0) delta = 0;
  // Compares before adding, since the sum could overflow. A huge timeout ends just below
  // kNoDeadline and so still counts as timed.
  return delta > kNoDeadline - now - 1 ? kNoDeadline - 1 : now + delta;
}

void BlockOn(std::unique_lock<std::mutex>& lk, LIST_ENTRY* waiters) {
  WaitBlock& wb = t_waitBlock;
  wb.Satisfied = false;
  InsertTailList(waiters, &wb.ObjectLink);
  while (!wb.Satisfied) CurrentClock().WaitUntil(lk, wb.Wake, kNoDeadline);
}

void WakeAll(LIST_ENTRY* waiters) {
  while (!IsListEmpty(waiters)) Satisfy(RemoveHeadList(waiters));
}

}  // namespace zvnt::detail

using namespace zvnt::detail;

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  auto* h = static_cast<DISPATCHER_HEADER*>(object);
  bool poll = timeout != nullptr && timeout->QuadPart == 0;
  zvnt::AssertIrqlAtMost(poll ? DISPATCH_LEVEL : APC_LEVEL, "KeWaitForSingleObject");
  LONGLONG deadline = timeout == nullptr ? zvnt::kNoDeadline : DeadlineOf(*timeout);

  std::unique_lock<std::mutex> lk(DispatcherLock());
  if (h->SignalState > 0) {
    if (IsSynchronizationKind(h)) h->SignalState = 0;
    return STATUS_SUCCESS;
  }
  if (poll) return STATUS_TIMEOUT;

  WaitBlock& wb = t_waitBlock;
  wb.Satisfied = false;
  InsertTailList(&h->WaitListHead, &wb.ObjectLink);
  bool timed = deadline != zvnt::kNoDeadline;
  if (timed) InsertTailList(&TimedWaiters(), &wb.TimedLink);
  zvnt::Clock& clock = zvnt::CurrentClock();
  NTSTATUS status = STATUS_SUCCESS;
  for (;;) {
    // Testing this before the clock lets a signal win over a deadline reached at the same moment.
    // The signaller has already unlinked ObjectLink, so just the time-out path removes it.
    if (wb.Satisfied) break;
    if (timed && clock.InterruptTime() >= deadline) {
      RemoveEntryList(&wb.ObjectLink);
      status = STATUS_TIMEOUT;
      break;
    }
    clock.WaitUntil(lk, wb.Wake, deadline);
  }
  if (timed) RemoveEntryList(&wb.TimedLink);
  return status;
}

ULONG zvnt::TimedWaiterCount() {
  std::lock_guard<std::mutex> g(DispatcherLock());
  ULONG count = 0;
  LIST_ENTRY& head = TimedWaiters();
  for (LIST_ENTRY* e = head.Flink; e != &head; e = e->Flink) ++count;
  return count;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval) {
  // No other code gets this local header to signal, so the delay ends by its interval.
  DISPATCHER_HEADER never;
  InitializeHeader(&never, EventNotificationObject, 0);
  KeWaitForSingleObject(&never, DelayExecution, mode, alertable, interval);
  return STATUS_SUCCESS;
}
