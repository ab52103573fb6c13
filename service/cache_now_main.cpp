// zenvaro-cache-now: asks the running service for a cache build now, as the control panel's wizard does, by
// setting its cache-now event. Exit code 0 when the event was set, 1 when the service does not run.
#include "common/handle_holder.h"
#include "platform/win32/sync_api.h"
#include "service/zenvaro_service.h"

#include <cstdio>

int main() {
  zv::HandleHolder event;
  event.Set(OpenEventW(EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
  if (!event.IsValid() || !SetEvent(event.Get())) {
    std::fputs("The Zenvaro service does not run: there is no cache-now event to set.\n", stderr);
    return 1;
  }
  std::puts("A cache build was requested.");
  return 0;
}
