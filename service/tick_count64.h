// TickCount64: the service's 64-bit millisecond clock, the platform's own, behind the interface that lets
// tests give the run loop and the statistics database a clock of their own.
#pragma once

#include "service/stat_services.h"

namespace zv {

class TickCount64Clock : public ITickClock {
 public:
  ULONGLONG TickCount64() override;
};

// The service's one clock, shared by the run loop and the statistics database.
TickCount64Clock& ServiceTickCount64();

}  // namespace zv
