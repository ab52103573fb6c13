// Moves chunks of files into a cache file on a few threads of its own. Each chunk is read into a buffer of its
// own and then written out, so the reads and writes of several chunks, and of the next files, run at once: the
// devices take them faster so than one transfer at a time, above all for small files. Nothing waits for a copy
// to end: the copies whose reads failed are told by TakeFailedReads, a failed write by the next Submit or Drain.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

class CopyPipeline {
 public:
  // Fills the buffer; the bytes to write, 0 when the read failed (nothing is written then).
  using ReadStep = std::function<std::uint32_t(std::uint8_t* buffer)>;
  // Writes the bytes; false when they could not be written.
  using WriteStep = std::function<bool(const std::uint8_t* buffer, std::uint32_t bytes)>;

  static constexpr unsigned kWorkers = 4;
  // Twice as many buffers as workers: the next chunks wait in line, their sources open, while every worker is busy.
  static constexpr unsigned kBuffers = 2 * kWorkers;

  CopyPipeline() = default;
  ~CopyPipeline();
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // Every buffer holds at least `bytes`; false (and none kept) when the memory cannot be had. Waits for the
  // chunks under way when the buffers must grow.
  bool Reserve(std::uint64_t bytes);
  // Runs the read, then the write, of one chunk of the copy `ticket` once a buffer is free. False, and nothing
  // started, when a write has failed since the last Drain.
  bool Submit(std::uint64_t ticket, ReadStep read, WriteStep write);
  // The copies with a failed read since the last call; some of their chunks may still run.
  std::vector<std::uint64_t> TakeFailedReads();
  // Waits for every chunk submitted so far; false when a write failed since the last call.
  bool Drain();

 private:
  struct Job {
    std::uint64_t ticket;
    ReadStep read;
    WriteStep write;
    std::uint8_t* buffer;
  };
  void Work();
  void ReleaseBuffers();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  std::vector<std::uint8_t*> m_free;
  std::vector<std::uint8_t*> m_buffers;
  std::uint64_t m_bufferBytes = 0;
  unsigned m_chunksPending = 0;
  std::vector<std::uint64_t> m_failedReads;
  bool m_writeFailed = false;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

}  // namespace zv
