#include "platform/nt/clock.h"

#include <chrono>
#include <ctime>

#include "platform/nt/dispatcher.h"
#include "platform/nt/timer_dpc.h"

namespace zvnt {
namespace {

constexpr LONGLONG kUnixEpochAs1601 = 116'444'736'000'000'000LL;

LONGLONG ReadClock(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

// Never destroyed: the timer thread may still read the clock while the process exits.
Clock& TheRealClock() {
  static auto* clock = new RealClock;
  return *clock;
}
std::atomic<Clock*> g_clock{nullptr};  // nullptr: the real clock

}  // namespace

LONGLONG RealClock::InterruptTime() const { return ReadClock(CLOCK_MONOTONIC); }
LONGLONG RealClock::SystemTime() const { return ReadClock(CLOCK_REALTIME) + kUnixEpochAs1601; }

void RealClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, LONGLONG deadline) const {
  if (deadline == kNoDeadline) {
    cv.wait(lk);
    return;
  }
  // steady_clock is CLOCK_MONOTONIC, the same base as InterruptTime.
  auto when = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline) * 100);
  cv.wait_until(lk, when);
}

FakeClock::FakeClock(LONGLONG interruptTime, LONGLONG systemTime)
    : m_now(interruptTime), m_systemOffset(systemTime - interruptTime) {}

void FakeClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, LONGLONG) const {
  cv.wait(lk);  // Advance wakes every timed waiter
}

void FakeClock::Advance(LONGLONG units) {
  const LONGLONG target = m_now.load() + units;
  for (;;) {
    bool reached;
    {
      std::unique_lock<std::mutex> lk(detail::DispatcherLock());
      LONGLONG next = detail::NextTimerDue();
      reached = next > target;
      LONGLONG now = reached ? target : next;
      if (now > m_now.load()) m_now.store(now);
      detail::NotifyTimedWaiters();
      detail::ExpireTimers(m_now.load());
    }
    KeFlushQueuedDpcs();
    if (reached) return;
  }
}

Clock& CurrentClock() {
  Clock* clock = g_clock.load();
  return clock != nullptr ? *clock : TheRealClock();
}

ScopedClock::ScopedClock(Clock& clock) : m_previous(g_clock.exchange(&clock)) {}

ScopedClock::~ScopedClock() {
  // The timer thread uses the clock only with the dispatcher lock held.
  std::lock_guard<std::mutex> g(detail::DispatcherLock());
  g_clock.store(m_previous);
}

}  // namespace zvnt
