#include "driver/driver_pool.h"

PVOID ZvAllocatePool(SIZE_T bytes, bool paged) {
  if (bytes == 0) return nullptr;
  return ExAllocatePoolWithTag(paged ? PagedPool : NonPagedPool, bytes, ZV_POOL_TAG);
}

void ZvFreePool(PVOID block) {
  if (block != nullptr) ExFreePoolWithTag(block, ZV_POOL_TAG);
}
