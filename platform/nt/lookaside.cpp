/*
 * Keeps freed blocks on a singly linked list threaded through the blocks themselves, so a later
 * allocation can take one without calling pool. The exported routines unwrap the list type and
 * share one set of helpers; the paged ones differ in pool type and in first asserting an IRQL of
 * APC_LEVEL or lower. While allocating and freeing, one spin lock guards the list, its depth and
 * its counters. A list must be initialized before use and deleted once nobody uses it.
 */
#include "platform/nt/lookaside.h"

#include "platform/nt/irql.h"

namespace {

constexpr USHORT kDefaultDepth = 256;

void Initialize(GENERAL_LOOKASIDE& l, POOL_TYPE type, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free, SIZE_T size,
                ULONG tag, USHORT depth) {
  l.ListHead = nullptr;
  l.ListDepth = 0;
  l.Depth = depth ? depth : kDefaultDepth;
  l.TotalAllocates = l.AllocateMisses = l.TotalFrees = l.FreeMisses = 0;
  l.Type = type;
  l.Tag = tag;
  // A kept block stores the link to the next one in its first bytes, so it must hold at least a
  // pointer: a size of 3 becomes 8 where pointers take 8 bytes.
  l.Size = static_cast<ULONG>(size < sizeof(PVOID) ? sizeof(PVOID) : size);
  l.Allocate = allocate;
  l.Free = free;
  KeInitializeSpinLock(&l.Lock);
}

PVOID Allocate(GENERAL_LOOKASIDE& l) {
  KIRQL irql;
  KeAcquireSpinLock(&l.Lock, &irql);
  ++l.TotalAllocates;
  PVOID block = l.ListHead;
  if (block != nullptr) {
    l.ListHead = *static_cast<PVOID*>(block);
    --l.ListDepth;
  } else {
    ++l.AllocateMisses;
  }
  // The lock goes before the allocator runs, because it holds the processor at DISPATCH_LEVEL,
  // where paged pool may not be used.
  KeReleaseSpinLock(&l.Lock, irql);
  if (block != nullptr) return block;
  return l.Allocate ? l.Allocate(l.Type, l.Size, l.Tag) : ExAllocatePoolWithTag(l.Type, l.Size, l.Tag);
}

void Free(GENERAL_LOOKASIDE& l, PVOID block) {
  KIRQL irql;
  KeAcquireSpinLock(&l.Lock, &irql);
  ++l.TotalFrees;
  bool keep = l.ListDepth < l.Depth;
  if (keep) {
    *static_cast<PVOID*>(block) = l.ListHead;
    l.ListHead = block;
    ++l.ListDepth;
  } else {
    ++l.FreeMisses;
  }
  KeReleaseSpinLock(&l.Lock, irql);
  if (keep) return;
  if (l.Free) l.Free(block);
  else ExFreePoolWithTag(block, l.Tag);
}

// Takes no lock, so nobody else may use the list meanwhile. Blocks still out with callers are not
// tracked and must come back first; freed later, they would be kept on a list that nobody drains.
void Delete(GENERAL_LOOKASIDE& l) {
  while (l.ListHead != nullptr) {
    PVOID block = l.ListHead;
    l.ListHead = *static_cast<PVOID*>(block);
    if (l.Free) l.Free(block);
    else ExFreePoolWithTag(block, l.Tag);
  }
  l.ListDepth = 0;
}

}  // namespace

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                     ULONG, SIZE_T size, ULONG tag, USHORT depth) {
  Initialize(list->L, NonPagedPool, allocate, free, size, tag, depth);
}

void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list) { Delete(list->L); }
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list) { return Allocate(list->L); }
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PVOID block) { Free(list->L, block); }

void ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                    ULONG, SIZE_T size, ULONG tag, USHORT depth) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "ExInitializePagedLookasideList");
  Initialize(list->L, PagedPool, allocate, free, size, tag, depth);
}

void ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST list) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "ExDeletePagedLookasideList");
  Delete(list->L);
}

PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST list) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "ExAllocateFromPagedLookasideList");
  return Allocate(list->L);
}

void ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST list, PVOID block) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "ExFreeToPagedLookasideList");
  Free(list->L, block);
}
