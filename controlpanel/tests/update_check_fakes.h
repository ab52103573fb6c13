// Fakes for the update check: a UI thread that the test pumps, message boxes that record and answer, and a
// progress window that records.
#pragma once

#include "controlpanel/update_check.h"
#include "platform/base/utf.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zvtest {

// Posted work waits until the test runs it on its own thread.
class QueuedPoster : public zv::ui::UiThreadPoster {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    m_posted.notify_all();
  }

  // Runs posted work until `done` holds or `limit` passed; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        // Short slices: `done` may turn true without anything posted.
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        if (!m_posted.wait_until(lock, slice, [this] { return !m_queue.empty(); })) {
          if (std::chrono::steady_clock::now() >= deadline) return done();
          continue;
        }
        work = std::move(m_queue.front());
        m_queue.pop_front();
      }
      work();
      ++m_ran;
    }
    return true;
  }

  // Runs what was posted during `period`.
  void RunFor(std::chrono::milliseconds period) {
    RunUntil([] { return false; }, period);
  }

  int ran() const { return m_ran; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_queue;
  int m_ran = 0;
};

class RecordingMessages : public zv::ui::MessageBoxPort {
 public:
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    shown.push_back(request);
    return request.buttons == zv::ui::MessageButtons::YesNo ? yesNoAnswer : zv::ui::MessageAnswer::Ok;
  }

  std::vector<zv::ui::MessageRequest> shown;
  zv::ui::MessageAnswer yesNoAnswer = zv::ui::MessageAnswer::Yes;
};

class RecordingProgressView : public zv::DownloadProgressView {
 public:
  void Show() override { calls.push_back("Show"); }
  void SetProgress(int position, int total) override {
    calls.push_back("SetProgress");
    lastPosition = position;
    lastTotal = total;
  }
  void Close() override { calls.push_back("Close"); }

  std::vector<std::string> calls;
  int lastPosition = -1;
  int lastTotal = -1;
};

// "string <id>": the tests check which string a box shows.
inline std::u16string StringName(unsigned id) { return zv::Utf8ToUtf16("string " + std::to_string(id)); }

}  // namespace zvtest
