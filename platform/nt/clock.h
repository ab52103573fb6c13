// The clock behind every time and every timed wait of the kernel model. The real clock reads the monotonic and
// the wall clock of the host; a fake clock moves only when a test advances it, running the timers that fall
// due on the way (and their DPCs) in order.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/nt/kernel_types.h"

namespace zvnt {

constexpr LONGLONG kNoDeadline = LLONG_MAX;
constexpr LONGLONG kUnitsPerMs = 10'000;  // 100 ns units

class Clock {
 public:
  virtual ~Clock() = default;
  // 100 ns units since the system started.
  virtual LONGLONG InterruptTime() const = 0;
  // 100 ns units since 1601-01-01 UTC.
  virtual LONGLONG SystemTime() const = 0;
  // Blocks on cv (lk held) until it is notified or the clock reaches `deadline` (interrupt time).
  virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, LONGLONG deadline) const = 0;
};

class RealClock : public Clock {
 public:
  LONGLONG InterruptTime() const override;
  LONGLONG SystemTime() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, LONGLONG deadline) const override;
};

class FakeClock : public Clock {
 public:
  // Starts one second after system start, on 2024-01-01 00:00:00 UTC.
  explicit FakeClock(LONGLONG interruptTime = 10'000'000, LONGLONG systemTime = 133'485'408'000'000'000LL);

  LONGLONG InterruptTime() const override { return m_now.load(); }
  LONGLONG SystemTime() const override { return m_now.load() + m_systemOffset; }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, LONGLONG deadline) const override;

  // Moves time forward; every timer due on the way fires at its due time and its DPC has run when this
  // returns. Call at PASSIVE_LEVEL.
  void Advance(LONGLONG units);
  void AdvanceMs(LONGLONG ms) { Advance(ms * kUnitsPerMs); }

 private:
  std::atomic<LONGLONG> m_now;
  LONGLONG m_systemOffset;
};

Clock& CurrentClock();

// Installs a clock for its lifetime. Install it before anything waits or sets a timer.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

}  // namespace zvnt
