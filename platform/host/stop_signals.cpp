/*
 * Blocks SIGTERM and SIGINT in the constructing thread, so that they stay pending until Wait takes
 * one; the destructor restores the earlier mask.
 */
#include "platform/host/stop_signals.h"

#include <time.h>

namespace zv {

StopSignals::StopSignals() {
  sigemptyset(&m_set);
  sigaddset(&m_set, SIGTERM);
  sigaddset(&m_set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
}

StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

int StopSignals::Wait(int timeoutMs) {
  // 1500 ms becomes 1 s and 500,000,000 ns.
  const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
  const int signal = sigtimedwait(&m_set, nullptr, &timeout);
  return signal > 0 ? signal : 0;
}

}  // namespace zv
