// DPCs and kernel timers. DPCs run one at a time at DISPATCH_LEVEL on the model's DPC thread. Timers fall due
// by the current clock: the real clock drives them from a timer thread, a fake clock fires them while a test
// advances it.
#pragma once

#include "platform/nt/dispatcher.h"

struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  LONG Inserted;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
};

enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };

struct KTIMER {
  DISPATCHER_HEADER Header;
  LONGLONG DueTime;  // interrupt time
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;  // ms
  BOOLEAN Inserted;
};
using PKTIMER = KTIMER*;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
// Returns when every DPC queued before the call has run. PASSIVE_LEVEL only.
void KeFlushQueuedDpcs();

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime as for waits (negative: relative); period in ms, 0 for a one-shot timer. Returns whether the timer
// was already set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

namespace zvnt::detail {
// With the dispatcher lock held.
LONGLONG NextTimerDue();
void ExpireTimers(LONGLONG now);
}  // namespace zvnt::detail
