// What the kernel keeps per thread besides its level: critical regions (no kernel APCs, required around
// executive resources) and the thread's top-level request of a file system.
#pragma once

#include "platform/nt/kernel_types.h"

struct IRP;

void KeEnterCriticalRegion();
void KeLeaveCriticalRegion();
IRP* IoGetTopLevelIrp();
void IoSetTopLevelIrp(IRP* irp);

namespace zvnt {
LONG CriticalRegionDepth();
}
