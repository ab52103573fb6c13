// The driver's lookaside lists, all created at start-up before anything else that allocates.
#pragma once

#include "driver/las_list.h"
#include "platform/base/ntstatus.h"

struct CDriverLists {
  CNonPagedLASList* WorkItems;          // "zvwc": work-item wrappers
  CNonPagedLASList* CacheMessages;      // "zvcm": messages of the cache manager
  CNonPagedLASList* JournalMessages;    // "zvje": messages of the change journal
  CNonPagedLASList* ReadContexts;       // "zvci": read and write contexts
  CNonPagedLASList* IoAccounting;       // "zvpc": accounting of unbuffered I/O without a context
  CNonPagedLASList* CreateContexts;     // "zvcc": create contexts of the volume filter
  CNonPagedLASList* RequestPackets;     // "zvip": request packets the read contexts build
  CNonPagedLASList* TempStrings;        // "zvtb": temporary strings
  CNonPagedLASList* MemCacheTransfers;  // "zvcc": transfer records of the memory caches
  CPagedLASList* FileInformation;       // "zvfi": file-information and directory-entry buffers
};

extern CDriverLists g_Lists;

// STATUS_INSUFFICIENT_RESOURCES, with nothing left behind, when any list cannot be made.
NTSTATUS CreateLookasideLists();
void DeleteLookasideLists();
