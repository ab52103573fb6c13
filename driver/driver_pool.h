// The driver's own pool allocations: every block carries the driver's tag. A request for 0 bytes gives no
// memory, and freeing nothing is allowed.
#pragma once

#include "platform/nt/pool.h"

constexpr ULONG ZV_POOL_TAG = zvnt::PoolTag("zvnw");

PVOID ZvAllocatePool(SIZE_T bytes, bool paged = false);
void ZvFreePool(PVOID block);
