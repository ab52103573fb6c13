// The signals that carry the service manager's controls and the console's control keys (SIGTERM, SIGINT,
// SIGHUP: stop; SIGUSR1: pause; SIGUSR2: continue). They are blocked in the calling thread, and so in every
// thread it starts afterwards, and taken one at a time by a thread of their own, which hands each to the
// callback outside any signal handler.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zv::win32 {

class ControlSignalThread {
 public:
  explicit ControlSignalThread(std::function<void(int signal)> onSignal);
  // Ends the thread (it looks for the end every 50 ms), drops signals still pending and restores the mask.
  ~ControlSignalThread();
  ControlSignalThread(const ControlSignalThread&) = delete;
  ControlSignalThread& operator=(const ControlSignalThread&) = delete;

 private:
  void Loop();

  std::function<void(int)> m_onSignal;
  sigset_t m_signals;
  sigset_t m_previousMask;
  std::atomic<bool> m_end{false};
  std::thread m_thread;
};

}  // namespace zv::win32
