/*
 * Multiplies the kernel's tick count by an increment read once; until TimeBaseInitialize has run,
 * that factor is 0 and so is the time.
 */
#include "driver/time_base.h"

#include "platform/nt/time_base.h"

namespace {
ULONG g_timeIncrement = 0;
}

void TimeBaseInitialize() { g_timeIncrement = KeQueryTimeIncrement(); }

LONGLONG TimeBaseNow() {
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  return ticks.QuadPart * g_timeIncrement;
}

LONGLONG TimeBaseElapsed(LONGLONG& start) {
  LONGLONG now = TimeBaseNow();
  if (now < start) start = now;
  return now - start;
}
