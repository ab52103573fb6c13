/*
 * A lock is one word, 0 when free and 1 when held, and the AtDpcLevel pair leaves the IRQL alone
 * where the plain pair raises and restores it.
 */
#include "platform/nt/spin_lock.h"

#include <sched.h>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"

namespace {

void Spin(PKSPIN_LOCK lock) {
  // Between exchanges a waiter only reads the word; a thread that already holds the lock would
  // wait here for ever.
  while (__atomic_exchange_n(lock, ULONG_PTR(1), __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) sched_yield();
  }
}

void Unspin(PKSPIN_LOCK lock) {
  if (__atomic_exchange_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE) == 0) {
    KeBugCheckEx(0x10 /* SPIN_LOCK_NOT_OWNED */, reinterpret_cast<ULONG_PTR>(lock), 0, 0, 0);
  }
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  Spin(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  // Unlocking comes first, so that the lock is not still held at the lower IRQL.
  Unspin(lock);
  KeLowerIrql(oldIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) KeBugCheckEx(IRQL_NOT_GREATER_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0);
  Spin(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { Unspin(lock); }
