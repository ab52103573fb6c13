/*
 * An event is a dispatcher header whose SignalState is read and changed under the dispatcher lock;
 * setting goes through SignalObject, while resetting just writes 0.
 */
#include "platform/nt/sync_event.h"

#include "platform/nt/irql.h"

using namespace zvnt::detail;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  InitializeHeader(&event->Header,
                   type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject, state ? 1 : 0);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  std::lock_guard<std::mutex> g(DispatcherLock());
  // SignalObject changes the state, so the previous value has to be read first, under the same
  // lock.
  LONG previous = event->Header.SignalState;
  SignalObject(&event->Header);
  return previous;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return event->Header.SignalState;
}
