/*
 * Keeps the critical region depth and the top-level request in thread-local variables, so each
 * thread sees only its own and no lock is needed.
 */
#include "platform/nt/thread_state.h"

#include "platform/nt/bugcheck.h"

namespace {
thread_local LONG t_criticalRegion = 0;
thread_local IRP* t_topLevelIrp = nullptr;
}  // namespace

void KeEnterCriticalRegion() { ++t_criticalRegion; }

void KeLeaveCriticalRegion() {
  // A leave without a matching enter takes the depth from 0 to -1 and stops the system here.
  if (--t_criticalRegion < 0) KeBugCheckEx(0x20 /* KERNEL_APC_PENDING_DURING_EXIT */, 0, 0, 0, 0);
}

IRP* IoGetTopLevelIrp() { return t_topLevelIrp; }
void IoSetTopLevelIrp(IRP* irp) { t_topLevelIrp = irp; }

namespace zvnt {
LONG CriticalRegionDepth() { return t_criticalRegion; }
}  // namespace zvnt
