/*
 * Answers time queries from whichever clock is current at the moment of the call, and keeps no
 * time of its own.
 */
#include "platform/nt/time_base.h"

#include "platform/nt/clock.h"

namespace {
constexpr ULONG kTimeIncrement = 156'250;  // 15.625 ms in 100 ns units
}

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
  // The division drops a partial tick: 156,249 units are still tick 0.
  tickCount->QuadPart = zvnt::CurrentClock().InterruptTime() / kTimeIncrement;
}

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(zvnt::CurrentClock().InterruptTime()); }

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = zvnt::CurrentClock().SystemTime(); }
