// Making physical pages addressable: I/O space (any address that is not managed RAM; absent pages read all ones
// and cannot be written) and the locked pages of an MDL of page frames. Neighbouring pages of one range are
// mapped at their place in the range's view, at no cost; any other mapping is a fresh range of addresses that
// aliases the pages themselves. Either way a page mapped again shows the same bytes.
#pragma once

#include "platform/nt/mdl.h"
#include "platform/nt/physical_memory.h"

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };

// nullptr for 0 bytes, for a range that touches managed RAM, or when no address range can be had.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T bytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T bytes);

// The frames of an MDL of page frames, mapped; an MDL of a virtual range gives its own address. nullptr on
// failure, or a stop when `bugCheckOnFailure`.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);

// The physical address behind a mapped address; 0 for an address no mapping holds.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);
