// The driver's time: the tick count times the clock increment, in 100 ns units since the system started,
// with the tick's granularity.
#pragma once

#include "platform/nt/kernel_types.h"

// Reads the clock increment; once, at start-up.
void TimeBaseInitialize();
LONGLONG TimeBaseNow();
// now - start; a start in the future is first moved to now, so the result is never negative.
LONGLONG TimeBaseElapsed(LONGLONG& start);
