// Executive resources: reader/writer locks that a thread may take again while it holds them exclusively.
// They are taken below DISPATCH_LEVEL and inside a critical region (or at APC_LEVEL).
#pragma once

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

struct ERESOURCE {
  LIST_ENTRY Waiters;
  ULONG_PTR ExclusiveOwner;  // thread id, 0 when none
  LONG ExclusiveCount;       // recursion of the exclusive owner
  LONG SharedCount;
};
using PERESOURCE = ERESOURCE*;

NTSTATUS ExInitializeResourceLite(PERESOURCE resource);
NTSTATUS ExDeleteResourceLite(PERESOURCE resource);
BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE resource, BOOLEAN wait);
BOOLEAN ExAcquireResourceSharedLite(PERESOURCE resource, BOOLEAN wait);
void ExReleaseResourceLite(PERESOURCE resource);
BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE resource);
