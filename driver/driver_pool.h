// The driver's own pool allocations: every block carries the driver's tag. A request for 0 bytes gives no
// memory, and freeing nothing is allowed.
#pragma once

#include "platform/nt/pool.h"

constexpr ULONG ZV_POOL_TAG = zvnt::PoolTag("zvnw");

PVOID ZvAllocatePool(SIZE_T bytes, bool paged = false);
// A block that unbuffered transfers read into or write from: page-aligned, so aligned to any sector, since the
// file system below refuses a misaligned buffer. Freed with ZvFreePool.
PVOID ZvAllocateTransferBuffer(SIZE_T bytes, bool paged = false);
void ZvFreePool(PVOID block);
