// What a read or write that a filter forwards carries to its completion: the load-estimator accounting and the
// request's own context. Read and write contexts embed one as their first member; a request the driver does
// not track gets one of its own from the "zvpc" list.
#pragma once

#include "driver/stress_level.h"

struct IoAccounting {
  RequestTracker Tracker;  // started only for unbuffered requests (Level set)
  PVOID RequestContext;    // handed to the filter's completion handler; none for a record of its own
  BOOLEAN FromList;        // taken from the "zvpc" list for this request alone
};
