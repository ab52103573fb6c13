/*
 * Wraps a std::mutex so that its holder runs at APC_LEVEL until release.
 */
#include "platform/nt/fast_mutex.h"

#include "platform/nt/irql.h"

void ExInitializeFastMutex(PFAST_MUTEX mutex) { mutex->OldIrql = PASSIVE_LEVEL; }

void ExAcquireFastMutex(PFAST_MUTEX mutex) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex");
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  mutex->Lock.lock();
  mutex->OldIrql = old;
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  // Read before the unlock, because the next holder overwrites it.
  KIRQL old = mutex->OldIrql;
  mutex->Lock.unlock();
  KeLowerIrql(old);
}
