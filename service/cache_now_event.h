// How the service reads "Global\ZenvaroCacheNowEvent". Only a wait that ends on the event counts: a failed wait
// (an event the service could not make, or one that cannot be waited on) is never a build request.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

// A build is asked for, or runs.
bool IsCacheNowEventSet(HANDLE event);
// A running build may go on: nobody reset the event. Without an event (the service could not make its own)
// nobody can, and the build goes on.
bool CacheNowEventHolds(HANDLE event);

}  // namespace zv
