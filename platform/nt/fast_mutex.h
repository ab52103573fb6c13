// Fast mutexes: non-recursive locks that raise their holder to APC_LEVEL. File systems guard a stream's list of
// filter contexts with one.
#pragma once

#include <mutex>

#include "platform/nt/kernel_types.h"

struct FAST_MUTEX {
  std::mutex Lock;
  KIRQL OldIrql = PASSIVE_LEVEL;
};
using PFAST_MUTEX = FAST_MUTEX*;

void ExInitializeFastMutex(PFAST_MUTEX mutex);
void ExAcquireFastMutex(PFAST_MUTEX mutex);
void ExReleaseFastMutex(PFAST_MUTEX mutex);
