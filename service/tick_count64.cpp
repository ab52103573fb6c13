#include "service/tick_count64.h"

#include "platform/win32/process_api.h"

namespace zv {

ULONGLONG TickCount64Clock::TickCount64() { return ::TickCount64(); }

TickCount64Clock& ServiceTickCount64() {
  static TickCount64Clock clock;
  return clock;
}

}  // namespace zv
