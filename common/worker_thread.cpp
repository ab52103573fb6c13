/*
 * Runs the routine on a std::thread and ends it by request: the stop event asks, the ended event
 * and m_finished report back.
 */
#include "common/worker_thread.h"

#include <system_error>

namespace zv {

void CWorkerThread::Start() {
  Stop();
  // Cleared only after the old thread is joined, which might otherwise miss its signal.
  ResetEvent(m_stopEvent.Get());
  ResetEvent(m_endedEvent.Get());
  m_finished = false;
  try {
    m_thread = std::thread([this] {
      m_routine(m_argument);
      m_finished = true;
      SetEvent(m_endedEvent.Get());
    });
  } catch (const std::system_error&) {
    m_finished = true;  // no thread: IsRunning stays false
  }
}

void CWorkerThread::Stop() {
  if (!m_thread.joinable()) return;
  SetEvent(m_stopEvent.Get());
  m_thread.join();
}

bool CWorkerThread::Stop(DWORD waitMs) {
  if (!m_thread.joinable()) return true;
  SetEvent(m_stopEvent.Get());
  // std::thread has no timed join, so the ended event carries the time limit.
  if (WaitForSingleObject(m_endedEvent.Get(), waitMs) != WAIT_OBJECT_0) return false;
  m_thread.join();
  return true;
}

bool CWorkerThread::IsRunning() const { return m_thread.joinable() && !m_finished; }

}  // namespace zv
