// The load accounting a request carries while it is in flight: the estimator of the device it went to, what
// kind of request it is, the bytes registered when it started, and when it started.
#pragma once

#include "platform/nt/kernel_types.h"

class CStressLevel;

struct CRequestTracker {
  CStressLevel* Estimator;
  BOOLEAN IsRead;
  ULONG Bytes;
  LONGLONG StartTime;
};
