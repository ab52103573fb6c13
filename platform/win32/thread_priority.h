// A thread's priority: its CPU share (the thread's nice value) and its I/O priority move together. Only the
// calling thread's own priority can be set, through the pseudo handle GetCurrentThread gives.
#pragma once

#include "platform/base/win_types.h"

constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;

HANDLE GetCurrentThread();
// BELOW_NORMAL: nice 5, NORMAL: nice 0; the I/O priority is best effort at the level the kernel derives from
// that nice value. FALSE with the error for another thread, another priority, or a change the system refuses.
BOOL SetThreadPriority(HANDLE thread, int priority);
