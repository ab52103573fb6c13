// Interlocked singly linked lists (stacks of free records). Callable up to DISPATCH_LEVEL; push and pop are
// each one atomic step for every other caller. The model guards the head with a short spin, which keeps pop
// safe from a record being popped and pushed back while another pop looks at it.
#pragma once

#include "platform/nt/kernel_types.h"

struct SLIST_ENTRY {
  SLIST_ENTRY* Next;
};
using PSLIST_ENTRY = SLIST_ENTRY*;

struct SLIST_HEADER {
  PSLIST_ENTRY First;
  USHORT Depth;
  LONG Busy;
};
using PSLIST_HEADER = SLIST_HEADER*;

void InitializeSListHead(PSLIST_HEADER head);
// Both return the entry that was first before the call.
PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry);
PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER head);
USHORT QueryDepthSList(PSLIST_HEADER head);
