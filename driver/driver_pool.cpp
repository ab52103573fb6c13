#include "driver/driver_pool.h"

PVOID ZvAllocatePool(SIZE_T bytes, bool paged) {
  if (bytes == 0) return nullptr;
  return ExAllocatePoolWithTag(paged ? PagedPool : NonPagedPool, bytes, ZV_POOL_TAG);
}

PVOID ZvAllocateTransferBuffer(SIZE_T bytes, bool paged) {
  // The pool aligns blocks of a page or more to the page.
  return ZvAllocatePool(bytes != 0 && bytes < PAGE_SIZE ? PAGE_SIZE : bytes, paged);
}

void ZvFreePool(PVOID block) {
  if (block != nullptr) ExFreePoolWithTag(block, ZV_POOL_TAG);
}
