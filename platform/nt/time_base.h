// The system's time base, read from the current clock: the tick count (one tick per clock increment of
// 15.625 ms), the interrupt time and the system time (100 ns units since 1601).
#pragma once

#include "platform/nt/kernel_types.h"

void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
