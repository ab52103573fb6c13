// SIGTERM and SIGINT end the daemon. They are blocked in every thread (construct this before any thread
// starts) and taken by the main thread alone, so a stop never interrupts a half-done step.
#pragma once

#include <signal.h>

namespace zv {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // restores the old mask
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop signal arrived; waits at most `timeoutMs` for one. The signal, or 0.
  int Wait(int timeoutMs);

 private:
  sigset_t m_set;
  sigset_t m_old;
};

}  // namespace zv
