/*
 * Implements reader/writer locks as two counters and an owner, guarded by the dispatcher lock. An
 * acquire loops: it tests the counters and, if it may wait, blocks on the resource's list and
 * tests again. A release lowers one counter and wakes the waiters, which then compete afresh.
 */
#include "platform/nt/eresource.h"

#include "platform/nt/bugcheck.h"
#include "platform/nt/dispatcher.h"
#include "platform/nt/irql.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/thread_state.h"

using namespace zvnt::detail;

namespace {

ULONG_PTR Me() { return reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId()); }

void CheckCaller(const char* what) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, what);
  // APC_LEVEL is enough by itself; below it the thread must be inside a critical region.
  if (KeGetCurrentIrql() < APC_LEVEL && zvnt::CriticalRegionDepth() == 0) {
    KeBugCheckEx(0xC4 /* DRIVER_VERIFIER_DETECTED_VIOLATION */, 0x1002, reinterpret_cast<ULONG_PTR>(what), 0, 0);
  }
}

}  // namespace

NTSTATUS ExInitializeResourceLite(PERESOURCE resource) {
  InitializeListHead(&resource->Waiters);
  resource->ExclusiveOwner = 0;
  resource->ExclusiveCount = 0;
  resource->SharedCount = 0;
  return STATUS_SUCCESS;
}

NTSTATUS ExDeleteResourceLite(PERESOURCE resource) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  if (resource->ExclusiveCount != 0 || resource->SharedCount != 0 || !IsListEmpty(&resource->Waiters)) {
    KeBugCheckEx(0xC4 /* DRIVER_VERIFIER_DETECTED_VIOLATION */, 0x1003, reinterpret_cast<ULONG_PTR>(resource), 0, 0);
  }
  return STATUS_SUCCESS;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait) {
  CheckCaller("ExAcquireResourceExclusiveLite");
  ULONG_PTR me = Me();
  std::unique_lock<std::mutex> lk(DispatcherLock());
  for (;;) {
    if (resource->ExclusiveCount > 0 && resource->ExclusiveOwner == me) break;
    // Shares carry no owner, so a thread must give up its own share before it waits here for
    // exclusive access; otherwise it would wait for itself.
    if (resource->ExclusiveCount == 0 && resource->SharedCount == 0) break;
    if (!wait) return FALSE;
    BlockOn(lk, &resource->Waiters);
  }
  resource->ExclusiveOwner = me;
  ++resource->ExclusiveCount;
  return TRUE;
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait) {
  CheckCaller("ExAcquireResourceSharedLite");
  ULONG_PTR me = Me();
  std::unique_lock<std::mutex> lk(DispatcherLock());
  for (;;) {
    if (resource->ExclusiveCount > 0 && resource->ExclusiveOwner == me) {
      // Counting this as another exclusive level keeps releases balanced: one exclusive and one
      // shared acquire give 2 and need two releases.
      ++resource->ExclusiveCount;  // the exclusive owner may also read
      return TRUE;
    }
    // Waiting writers are not considered, so new readers can join ahead of them.
    if (resource->ExclusiveCount == 0) break;
    if (!wait) return FALSE;
    BlockOn(lk, &resource->Waiters);
  }
  ++resource->SharedCount;
  return TRUE;
}

void ExReleaseResourceLite(PERESOURCE resource) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  if (resource->ExclusiveCount > 0) {
    if (resource->ExclusiveOwner != Me()) KeBugCheckEx(RESOURCE_NOT_OWNED, reinterpret_cast<ULONG_PTR>(resource), 0, 0, 0);
    if (--resource->ExclusiveCount == 0) resource->ExclusiveOwner = 0;
  } else if (resource->SharedCount > 0) {
    --resource->SharedCount;
  } else {
    KeBugCheckEx(RESOURCE_NOT_OWNED, reinterpret_cast<ULONG_PTR>(resource), 1, 0, 0);
  }
  // Wakes waiters even while other shares remain; a writer then finds SharedCount above 0 and
  // queues again.
  if (resource->ExclusiveCount == 0) WakeAll(&resource->Waiters);
}

BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE resource) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return resource->ExclusiveCount > 0 && resource->ExclusiveOwner == Me();
}
