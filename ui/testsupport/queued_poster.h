// The UI thread of a presenter test: work posted by workers waits in a queue until the test runs it on its own
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "ui/ui_thread.h"

namespace zvtest {

class QueuedPoster final : public zv::ui::UiThreadPoster {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    m_posted.notify_all();
  }

  // Runs what is queued, and what that posts, until the queue is empty.
  void RunAll() {
    while (RunOne(std::chrono::milliseconds(0))) {
    }
  }
  // Runs the first posted work, waiting for it at most 10 s; false when none came.
  bool RunNext() { return RunOne(std::chrono::seconds(10)); }
  // Runs posted work until `done` holds or `limit` passed; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return done();
      // Short slices: `done` may turn true without anything posted.
      RunOne(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Runs what was posted during `period`.
  void RunFor(std::chrono::milliseconds period) {
    RunUntil([] { return false; }, period);
  }
  int ran() const { return m_ran; }

 private:
  bool RunOne(std::chrono::milliseconds wait) {
    std::function<void()> work;
    {
      std::unique_lock lock(m_mutex);
      if (!m_posted.wait_for(lock, wait, [this] { return !m_work.empty(); })) return false;
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    work();
    ++m_ran;
    return true;
  }

  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_work;
  int m_ran = 0;
};

}  // namespace zvtest
