/*
 * Submit pairs a chunk's read and write steps with a free buffer and queues them; a worker takes
 * the job, runs both steps outside the lock, records the outcome and hands the buffer back.
 * Reserve must have succeeded first, since it makes the buffers and starts the workers. One mutex
 * guards all shared state, and one condition variable serves every wait.
 */
#include "service/copy_pipeline.h"

#include "platform/win32/memory_api.h"

#include <algorithm>
#include <utility>

namespace zv {

CopyPipeline::~CopyPipeline() {
  // Chunks still queued are finished first; the workers must be joined before the buffers they use
  // are freed.
  Drain();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  ReleaseBuffers();
}

bool CopyPipeline::Reserve(std::uint64_t bytes) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (!m_buffers.empty() && bytes <= m_bufferBytes) return true;
  // The buffers change only while no chunk uses them; failures stay to be reported.
  m_changed.wait(hold, [this] { return m_chunksPending == 0; });
  ReleaseBuffers();
  for (unsigned i = 0; i < kBuffers; ++i) {
    auto* data = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!data) {
      ReleaseBuffers();
      return false;
    }
    m_buffers.push_back(data);
  }
  m_free = m_buffers;
  m_bufferBytes = bytes;
  // The threads start with the first set of buffers and are kept when the buffers grow later.
  if (m_workers.empty())
    for (unsigned i = 0; i < kWorkers; ++i) m_workers.emplace_back([this] { Work(); });
  return true;
}

void CopyPipeline::ReleaseBuffers() {
  for (std::uint8_t* data : m_buffers) VirtualFree(data, 0, MEM_RELEASE);
  m_buffers.clear();
  m_free.clear();
  m_bufferBytes = 0;
}

bool CopyPipeline::Submit(std::uint64_t ticket, ReadStep read, WriteStep write) {
  std::unique_lock<std::mutex> hold(m_lock);
  // A failed write or a missing set of buffers also ends the wait, so the caller gets false
  // instead of blocking for a buffer.
  m_changed.wait(hold, [this] { return !m_free.empty() || m_writeFailed || m_buffers.empty(); });
  if (m_writeFailed || m_buffers.empty()) return false;
  std::uint8_t* buffer = m_free.back();
  m_free.pop_back();
  ++m_chunksPending;
  m_jobs.push_back({ticket, std::move(read), std::move(write), buffer});
  // Workers, Submit, Reserve and Drain wait on the same variable for different conditions, so
  // waking a single thread could pick one that cannot go on.
  m_changed.notify_all();
  return true;
}

std::vector<std::uint64_t> CopyPipeline::TakeFailedReads() {
  std::lock_guard<std::mutex> hold(m_lock);
  return std::exchange(m_failedReads, {});
}

bool CopyPipeline::Drain() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_chunksPending == 0; });
  return !std::exchange(m_writeFailed, false);
}

void CopyPipeline::Work() {
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_changed.wait(hold, [this] { return m_stopping || !m_jobs.empty(); });
    // Stopping alone does not end a worker: it leaves only once the queue is empty.
    if (m_jobs.empty()) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    hold.unlock();
    const std::uint32_t bytes = job.read(job.buffer);
    const bool written = bytes != 0 && job.write(job.buffer, bytes);
    job.read = nullptr;  // its source may close now
    job.write = nullptr;
    hold.lock();
    // A copy of many chunks is listed once, however many of its reads fail.
    if (bytes == 0 && std::find(m_failedReads.begin(), m_failedReads.end(), job.ticket) == m_failedReads.end())
      m_failedReads.push_back(job.ticket);
    m_writeFailed |= bytes != 0 && !written;
    // Lowered only after the failures are recorded, under the same lock, so a Drain that sees 0
    // also sees the last chunk's result.
    --m_chunksPending;
    m_free.push_back(job.buffer);
    m_changed.notify_all();
  }
}

}  // namespace zv
