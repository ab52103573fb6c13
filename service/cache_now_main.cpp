// zenvaro-cache-now: asks the running service for a cache build now, as the control panel's wizard does, by
// setting its cache-now event. Exit code 0 when the event was set, 1 when the service does not run, 2 for an
// unknown argument.
#include "common/handle_holder.h"
#include "common/tool_command_line.h"
#include "platform/base/zenvaro_root.h"
#include "platform/win32/sync_api.h"
#include "service/zenvaro_service.h"

#include <cstdio>

namespace {

constexpr char USAGE[] =
    "usage: zenvaro-cache-now [--help]\n"
    "Asks the Zenvaro service (ZenvrSvc) that runs on $ZENVARO_ROOT (default /) for a cache build now, by\n"
    "setting its event \"Global\\ZenvaroCacheNowEvent\". Exit code 0 when the build was asked for, 1 when no\n"
    "service runs on that root, 2 for an unknown argument.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto exitCode = zv::AnswerToolCommandLine(argc, argv, USAGE)) return *exitCode;
  zv::HandleHolder event;
  event.Set(OpenEventW(EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
  if (!event.IsValid() || !SetEvent(event.Get())) {
    std::fprintf(stderr, "The Zenvaro service does not run on this root (%s): there is no cache-now event to set.\n",
                 zv::ZenvaroRootNote().c_str());
    return 1;
  }
  std::puts("A cache build was requested.");
  return 0;
}
