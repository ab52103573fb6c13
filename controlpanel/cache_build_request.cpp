/*
 * Opens the service's named event and signals it, reporting false when it cannot be opened.
 */
#include "controlpanel/cache_build_request.h"

#include "common/handle_holder.h"
#include "platform/win32/sync_api.h"
#include "service/zenvaro_service.h"

namespace zv {

bool RequestCacheBuild() {
  HandleHolder event;
  event.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, CACHE_NOW_EVENT_NAME));
  if (!event.IsValid()) return false;
  // A zero timeout makes the wait a mere test that does not block; WAIT_TIMEOUT means not
  // signalled.
  if (WaitForSingleObject(event.Get(), 0) == WAIT_TIMEOUT) SetEvent(event.Get());
  return true;
}

}  // namespace zv
