// Physical pages for an MDL, taken from the managed RAM of the machine. An allocation may give fewer pages than
// asked; the MDL then describes what was had. Pages come zeroed unless the caller says otherwise.
#pragma once

#include "platform/nt/physical_mappings.h"

constexpr ULONG MM_DONT_ZERO_ALLOCATION = 0x00000001;
constexpr ULONG MM_ALLOCATE_FULLY_REQUIRED = 0x00000004;

// Pages whose every byte lies in [lowAddress, highAddress]; `skipBytes` must be 0 (the model keeps no stride).
// nullptr when no page could be had (or, with MM_ALLOCATE_FULLY_REQUIRED, not all of them). The MDL is a pool
// block freed with ExFreePool once MmFreePagesFromMdl gave its pages back.
PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                             SIZE_T totalBytes, MEMORY_CACHING_TYPE cacheType, ULONG flags);
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes);
// Gives the pages back; the MDL then describes nothing. Its mapping, if any, must be undone first.
void MmFreePagesFromMdl(PMDL mdl);
