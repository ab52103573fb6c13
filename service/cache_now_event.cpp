/*
 * Both checks poll without blocking; a null handle gives false in one, true in the other.
 */
#include "service/cache_now_event.h"

#include "platform/win32/sync_api.h"

namespace zv {

bool IsCacheNowEventSet(HANDLE event) { return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

bool CacheNowEventHolds(HANDLE event) { return event == nullptr || IsCacheNowEventSet(event); }

}  // namespace zv
