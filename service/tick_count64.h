// TickCount64: a 64-bit millisecond clock made from the 32-bit tick count and a count of its wrap-arounds.
// It is right only when read at least once every 49.7 days, which the run loop does; one thread reads it.
#pragma once

#include "service/stat_services.h"

#include <functional>

namespace zv {

class TickCount64Clock : public ITickClock {
 public:
  // tickCount: GetTickCount unless a test gives its own.
  explicit TickCount64Clock(std::function<DWORD()> tickCount = {});

  ULONGLONG TickCount64() override;

 private:
  std::function<DWORD()> m_tickCount;
  DWORD m_previous = 0;
  DWORD m_wraps = 0;
};

// The service's one clock, shared by the run loop and the statistics database.
TickCount64Clock& ServiceTickCount64();

}  // namespace zv
