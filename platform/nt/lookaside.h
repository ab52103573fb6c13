// Lookaside lists: fixed-size blocks kept for reuse. A freed block is kept while the list holds fewer than its
// depth, otherwise it goes back to pool; allocation takes a kept block or asks pool with the list's tag.
#pragma once

#include "platform/nt/pool.h"
#include "platform/nt/spin_lock.h"

using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE type, SIZE_T bytes, ULONG tag);
using PFREE_FUNCTION = void (*)(PVOID block);

struct GENERAL_LOOKASIDE {
  PVOID ListHead;    // kept blocks, linked through their first pointer
  USHORT ListDepth;  // blocks kept now
  USHORT Depth;      // most blocks kept
  ULONG TotalAllocates;
  ULONG AllocateMisses;
  ULONG TotalFrees;
  ULONG FreeMisses;
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  KSPIN_LOCK Lock;
};

struct NPAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
};
struct PAGED_LOOKASIDE_LIST {
  GENERAL_LOOKASIDE L;
};
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;
using PPAGED_LOOKASIDE_LIST = PAGED_LOOKASIDE_LIST*;

// depth 0 chooses the default depth.
void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                     ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST list, PVOID block);

void ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST list, PALLOCATE_FUNCTION allocate, PFREE_FUNCTION free,
                                    ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
void ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST list);
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST list);
void ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST list, PVOID block);
