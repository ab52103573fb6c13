/*
 * Blocks five signals in the constructing thread and collects them with sigtimedwait on a helper
 * thread. The order matters: block, then start the thread so that it inherits the mask; at the end
 * join, drain, then restore. The object must be destroyed on the thread that made it, since the
 * saved mask belongs to that thread.
 */
#include "platform/win32/control_signal_thread.h"

#include <pthread.h>

#include <ctime>

namespace zv::win32 {

ControlSignalThread::ControlSignalThread(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal)) {
  sigemptyset(&m_signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&m_signals, signal);
  pthread_sigmask(SIG_BLOCK, &m_signals, &m_previousMask);
  m_thread = std::thread([this] { Loop(); });
}

ControlSignalThread::~ControlSignalThread() {
  m_end = true;
  m_thread.join();
  const timespec now{0, 0};
  sigset_t pending;
  // A signal left pending would be delivered as soon as the mask is restored, and its default
  // action could end the process.
  while (sigpending(&pending) == 0) {
    bool any = false;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) any = any || sigismember(&pending, signal) == 1;
    if (!any || sigtimedwait(&m_signals, nullptr, &now) < 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void ControlSignalThread::Loop() {
  const timespec step{0, 50 * 1000 * 1000};
  while (!m_end) {
    const int signal = sigtimedwait(&m_signals, nullptr, &step);
    if (signal > 0) m_onSignal(signal);
  }
}

}  // namespace zv::win32
