// A thread that runs a member function of its owner, int (Owner::*)(int), with a fixed argument. The function
// watches the stop event (GetStopEvent, together with its own events) and returns soon after it is set:
// Stop sets it and then waits for the thread to end. A thread is never ended from outside, so nothing it
// holds (a lock, a half-written record) is left behind. Started and stopped by the owner's thread only.
#pragma once

#include "common/handle_holder.h"
#include "platform/win32/sync_api.h"

#include <atomic>
#include <functional>
#include <thread>

namespace zv {

class CWorkerThread {
 public:
  template <class Owner>
  CWorkerThread(Owner* owner, int (Owner::*routine)(int), int argument)
      : m_routine([owner, routine](int a) { return (owner->*routine)(a); }), m_argument(argument) {
    m_stopEvent.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_endedEvent.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  ~CWorkerThread() { Stop(); }
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Stops a running thread first, clears the stop event, then starts the routine on a new thread.
  void Start();
  // Sets the stop event and waits until the thread has ended; nothing when there is no thread.
  void Stop();
  // Sets the stop event and waits up to `waitMs` for the thread to end; whether it has. A thread that has not
  // ended yet goes on until it sees the event, and a later Stop or Start waits for it.
  bool Stop(DWORD waitMs);
  // A thread exists and has not yet returned from the routine.
  bool IsRunning() const;
  HANDLE GetStopEvent() const { return m_stopEvent.Get(); }

 private:
  std::function<int(int)> m_routine;
  std::thread m_thread;
  std::atomic<bool> m_finished{false};
  HandleHolder m_stopEvent;
  HandleHolder m_endedEvent;  // set when the routine has returned
  int m_argument;
};

}  // namespace zv
