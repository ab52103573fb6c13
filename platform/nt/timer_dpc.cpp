/*
 * Keeps set timers in one list, guarded by the dispatcher lock, and queued DPCs in another with a
 * lock of its own. Setting a timer stores an absolute due time. ExpireTimers later signals the
 * timer and queues its DPC, which a single thread takes off the queue and runs with no queue lock
 * held, so a routine may queue DPCs or set timers itself. Both threads start on first use and are
 * detached, so the state they share is never freed.
 */
#include "platform/nt/timer_dpc.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/nt/bugcheck.h"
#include "platform/nt/clock.h"
#include "platform/nt/irql.h"

using namespace zvnt::detail;

namespace {

constexpr auto kDpcFlushLimit = std::chrono::seconds(60);

struct DpcQueue {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable idle;
  LIST_ENTRY queue = {&queue, &queue};
  // The difference between the two counters is the number of DPCs waiting or running.
  ULONGLONG queued = 0;  // DPCs ever queued
  ULONGLONG done = 0;    // DPCs ever run or removed
  bool started = false;

  void Run() {
    zvnt::ScopedIrql level(DISPATCH_LEVEL);
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      work.wait(lk, [this] { return !IsListEmpty(&queue); });
      KDPC* dpc = CONTAINING_RECORD(RemoveHeadList(&queue), KDPC, DpcListEntry);
      // Cleared before the routine runs, so the same DPC can be queued again while it is running,
      // even by its own routine.
      dpc->Inserted = 0;
      // Copied while the lock is held. After the unlock the DPC may be queued again with other
      // arguments, and its routine may free it.
      PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
      PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
      lk.unlock();
      routine(dpc, context, a1, a2);
      if (KeGetCurrentIrql() != DISPATCH_LEVEL) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 2);
      lk.lock();
      // Counted only after the routine has returned, so a flush also waits for a DPC that is still
      // running.
      ++done;
      idle.notify_all();
    }
  }
};

DpcQueue& Dpcs() {
  static auto* q = new DpcQueue;  // its thread runs until the process ends
  return *q;
}

struct TimerList {
  LIST_ENTRY timers = {&timers, &timers};
  std::condition_variable changed;
  bool threadStarted = false;
};

TimerList& Timers() {
  static auto* t = new TimerList;
  return *t;
}

// Drives timers by the real clock; with a fake clock it only fires timers set to a time already past.
void TimerThread() {
  TimerList& t = Timers();
  std::unique_lock<std::mutex> lk(DispatcherLock());
  for (;;) {
    zvnt::Clock& clock = zvnt::CurrentClock();
    ExpireTimers(clock.InterruptTime());
    // The next due time is worked out under the lock that KeSetTimerEx inserts under. A timer set
    // later signals the condition variable, so an earlier due time can cut the wait short.
    clock.WaitUntil(lk, t.changed, NextTimerDue());
  }
}

void EnsureTimerThread() {
  TimerList& t = Timers();
  // The flag has no lock of its own. KeSetTimerEx calls this with the dispatcher lock held, which
  // keeps a second thread from being started.
  if (t.threadStarted) return;
  t.threadStarted = true;
  std::thread(TimerThread).detach();
}

void RemoveTimer(PKTIMER timer) {
  if (timer->Inserted) {
    RemoveEntryList(&timer->TimerListEntry);
    timer->Inserted = FALSE;
  }
}

void InsertTimer(PKTIMER timer) {
  InsertTailList(&Timers().timers, &timer->TimerListEntry);
  timer->Inserted = TRUE;
}

}  // namespace

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->Type = 0x13;
  dpc->Importance = 1;
  dpc->Inserted = 0;
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
  InitializeListHead(&dpc->DpcListEntry);
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  DpcQueue& q = Dpcs();
  std::lock_guard<std::mutex> g(q.lock);
  // A DPC that is already queued keeps its place and its first arguments, and the new ones are
  // dropped.
  if (dpc->Inserted) return FALSE;
  if (!q.started) {
    q.started = true;
    std::thread([&q] { q.Run(); }).detach();
  }
  dpc->Inserted = 1;
  dpc->SystemArgument1 = systemArgument1;
  dpc->SystemArgument2 = systemArgument2;
  InsertTailList(&q.queue, &dpc->DpcListEntry);
  ++q.queued;
  q.work.notify_one();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
  DpcQueue& q = Dpcs();
  std::lock_guard<std::mutex> g(q.lock);
  // Only a DPC still waiting can be withdrawn. One whose routine has begun is no longer marked as
  // inserted, so the result is FALSE although it may still be running.
  if (!dpc->Inserted) return FALSE;
  RemoveEntryList(&dpc->DpcListEntry);
  dpc->Inserted = 0;
  // A removed DPC was counted as queued but will never reach Run, so it is counted here to keep
  // the two totals in step.
  ++q.done;
  q.idle.notify_all();
  return TRUE;
}

void KeFlushQueuedDpcs() {
  // A DPC routine that flushed would wait for itself, because it is counted as done only after it
  // returns.
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  DpcQueue& q = Dpcs();
  std::unique_lock<std::mutex> lk(q.lock);
  ULONGLONG target = q.queued;
  if (!q.idle.wait_for(lk, kDpcFlushLimit, [&] { return q.done >= target; })) {
    KeBugCheckEx(0x133 /* DPC_WATCHDOG_VIOLATION */, 0, 0, 0, 0);
  }
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  InitializeHeader(&timer->Header, type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject,
                   0);
  timer->DueTime = 0;
  InitializeListHead(&timer->TimerListEntry);
  timer->Dpc = nullptr;
  timer->Period = 0;
  timer->Inserted = FALSE;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
  LONGLONG due = DeadlineOf(dueTime);
  std::lock_guard<std::mutex> g(DispatcherLock());
  BOOLEAN wasSet = timer->Inserted;
  // Setting a timer that is already set moves it to the new due time. Without the removal its
  // entry would be linked into the list twice.
  RemoveTimer(timer);
  // Setting the timer also clears an earlier expiry, so waiters block until the new due time.
  timer->Header.SignalState = 0;
  timer->DueTime = due;
  timer->Period = period;
  timer->Dpc = dpc;
  InsertTimer(timer);
  EnsureTimerThread();
  // The timer thread may be waiting for a later due time and has to work out its wait again.
  Timers().changed.notify_one();
  return wasSet;
}

// Only stops future expiries. A DPC that an expiry has already queued still runs, and the signal
// state stays as it was.
BOOLEAN KeCancelTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  BOOLEAN wasSet = timer->Inserted;
  RemoveTimer(timer);
  return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return timer->Header.SignalState > 0;
}

namespace zvnt::detail {

LONGLONG NextTimerDue() {
  LONGLONG next = zvnt::kNoDeadline;
  LIST_ENTRY& head = Timers().timers;
  // The list is in order of insertion, not of due time, so the whole of it is searched. An empty
  // list gives kNoDeadline.
  for (LIST_ENTRY* e = head.Flink; e != &head; e = e->Flink) {
    LONGLONG due = CONTAINING_RECORD(e, KTIMER, TimerListEntry)->DueTime;
    if (due < next) next = due;
  }
  return next;
}

// Due timers are first moved to a list of their own, so each fires at most once per call. A timer
// due at 100 ms with a period of 10 ms, looked at when it is 135 ms, fires once and goes back due
// at 110 ms for a later call.
void ExpireTimers(LONGLONG now) {
  LIST_ENTRY& head = Timers().timers;
  LIST_ENTRY expired;
  InitializeListHead(&expired);
  for (LIST_ENTRY* e = head.Flink; e != &head;) {
    // Read before the entry moves, since linking it into the other list overwrites its pointers.
    LIST_ENTRY* next = e->Flink;
    if (CONTAINING_RECORD(e, KTIMER, TimerListEntry)->DueTime <= now) {
      RemoveEntryList(e);
      InsertTailList(&expired, e);
    }
    e = next;
  }
  while (!IsListEmpty(&expired)) {
    KTIMER* timer = CONTAINING_RECORD(RemoveHeadList(&expired), KTIMER, TimerListEntry);
    timer->Inserted = FALSE;
    SignalObject(&timer->Header);
    // A one-shot timer's DPC may free the timer as soon as it is queued: touch it no more after that.
    if (timer->Period > 0) {
      // Counts from the old due time and not from now, so a late expiry does not shift the ones
      // after it.
      timer->DueTime += static_cast<LONGLONG>(timer->Period) * zvnt::kUnitsPerMs;
      InsertTimer(timer);
    }
    // Takes the DPC queue's lock while the dispatcher lock is held, so code holding the queue's
    // lock must not take the dispatcher lock. If the DPC is still queued from an earlier expiry,
    // the two expiries share one run.
    if (timer->Dpc != nullptr) KeInsertQueueDpc(timer->Dpc, nullptr, nullptr);
  }
}

}  // namespace zvnt::detail
