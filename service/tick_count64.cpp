#include "service/tick_count64.h"

#include "platform/win32/process_api.h"

#include <utility>

namespace zv {

TickCount64Clock::TickCount64Clock(std::function<DWORD()> tickCount) : m_tickCount(std::move(tickCount)) {
  if (!m_tickCount) m_tickCount = [] { return ::GetTickCount(); };
}

ULONGLONG TickCount64Clock::TickCount64() {
  const DWORD tick = m_tickCount();
  if (tick < m_previous) ++m_wraps;
  m_previous = tick;
  return (ULONGLONG(m_wraps) << 32) | tick;
}

TickCount64Clock& ServiceTickCount64() {
  static TickCount64Clock clock;
  return clock;
}

}  // namespace zv
