/*
 * One global spin lock serves callers for whichever volume parameter block they read.
 */
#include "platform/nt/vpb.h"

#include "platform/nt/spin_lock.h"

namespace {
KSPIN_LOCK g_vpbLock = 0;
}

void IoAcquireVpbSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_vpbLock, irql); }
void IoReleaseVpbSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_vpbLock, irql); }
