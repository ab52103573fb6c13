#include "common/worker_thread.h"

#include <system_error>

namespace zv {

void CWorkerThread::Start() {
  Stop();
  ResetEvent(m_stopEvent.Get());
  m_finished = false;
  try {
    m_thread = std::thread([this] {
      m_routine(m_argument);
      m_finished = true;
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

bool CWorkerThread::IsRunning() const { return m_thread.joinable() && !m_finished; }

}  // namespace zv
