// Stand-ins for the read-speed check: a view that writes down what it is told, a poster that runs the work at
// once, a system whose clock only the check's own sleeps move, and files whose reads complete at once or stay
// in flight until they are cancelled.
#pragma once

#include "controlpanel/check_speed_dlg.h"
#include "platform/win32/sync_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zvtest {

class RecordingSpeedView : public zv::CheckSpeedView {
 public:
  void CentreOnParent() override { Note([&] { ++centred; }); }
  void SetText(const std::u16string& text) override { Note([&] { texts.push_back(text); }); }
  void SetProgressRange(int low, int high) override { Note([&] { range = {low, high}; }); }
  void SetProgress(int position) override { Note([&] { progress.push_back(position); }); }
  void End(int result) override {
    Note([&] { ended.push_back(result); });
    m_changed.notify_all();
  }

  // Bounded: the check runs on a clock of its own and ends within moments.
  bool WaitForEnd() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !ended.empty(); });
  }

  int centred = 0;
  std::vector<std::u16string> texts;
  std::pair<int, int> range{-1, -1};
  std::vector<int> progress;
  std::vector<int> ended;

 private:
  template <typename F>
  void Note(F f) {
    std::lock_guard lock(m_mutex);
    f();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

class InlinePoster : public zv::ui::UiThreadPoster {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    work();
  }

 private:
  std::mutex m_mutex;
};

class FakeSpeedSystem : public zv::CheckSpeedSystem {
 public:
  explicit FakeSpeedSystem(DWORD startTick = 0) : tick(startTick) {}
  DWORD TickCount() override { return tick.load(); }
  void Sleep(DWORD milliseconds) override {
    if (onSleep) onSleep(milliseconds);
    tick += milliseconds;
  }
  std::optional<ULONG> LoadedCacheMask() override {
    const size_t n = queries++;
    if (onQuery) onQuery(n);
    if (masks.empty()) return std::nullopt;
    return masks[std::min(n, masks.size() - 1)];
  }
  bool MarkMachineBusy() override {
    log.push_back("busy");
    return eventExists;
  }
  void UnmarkMachineBusy() override { log.push_back("not busy"); }

  std::atomic<DWORD> tick;
  std::vector<std::optional<ULONG>> masks{0xFFFFFFFFu};  // the last one repeats
  std::function<void(size_t query)> onQuery;
  std::function<void(DWORD milliseconds)> onSleep;
  std::atomic<size_t> queries{0};
  bool eventExists = true;
  std::vector<std::string> log;
};

// Files by path with their sizes. A read either completes in the call or, when `pending`, stays in flight
// until it is cancelled and reaped; a read still in flight lands in its buffer as soon as anything else is
// read into that buffer, as a late device transfer would.
class FakeReadApi : public zv::SpeedReadApi {
 public:
  static constexpr char kLateByte = 'L';

  HANDLE OpenFile(const std::u16string& path, DWORD flags) override {
    std::lock_guard lock(m_mutex);
    if (onOpen) onOpen(path, flags);
    const auto found = sizes.find(path);
    if (found == sizes.end()) return INVALID_HANDLE_VALUE;
    const HANDLE handle = reinterpret_cast<HANDLE>(++m_nextHandle);
    m_open[handle] = path;
    opens.push_back({path, flags});
    return handle;
  }
  HANDLE CreateReadEvent() override { return reinterpret_cast<HANDLE>(std::uintptr_t(0xE000)); }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* bytesRead, OVERLAPPED* overlapped) override {
    std::lock_guard lock(m_mutex);
    *bytesRead = 0;
    LandLateReads(buffer, bytes);
    const std::u16string& path = m_open.at(file);
    reads.push_back({path, bytes, overlapped ? overlapped->Offset : ~0u});
    ++readCount;
    if (pending) {
      m_inFlight[overlapped] = {buffer, bytes};
      s_lastError = ERROR_IO_PENDING;
      return FALSE;
    }
    const DWORD size = std::min<DWORD>(bytes, sizes.at(path));
    std::memset(buffer, 'D', size);
    *bytesRead = size;
    return TRUE;
  }
  DWORD GetLastError() override { return s_lastError; }
  DWORD WaitForSingleObject(HANDLE, DWORD) override { return WAIT_TIMEOUT; }
  BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait) override {
    std::lock_guard lock(m_mutex);
    *bytes = 0;
    const auto found = m_inFlight.find(overlapped);
    if (found == m_inFlight.end()) return FALSE;
    if (!found->second.cancelled || !wait) {
      s_lastError = ERROR_IO_INCOMPLETE;
      return FALSE;
    }
    m_inFlight.erase(found);  // reaped: the buffer is the caller's again
    s_lastError = ERROR_OPERATION_ABORTED;
    return FALSE;
  }
  BOOL CancelIoEx(HANDLE, OVERLAPPED* overlapped) override {
    std::lock_guard lock(m_mutex);
    const auto found = m_inFlight.find(overlapped);
    if (found == m_inFlight.end()) return FALSE;
    found->second.cancelled = true;
    return TRUE;
  }
  void CloseHandle(HANDLE handle) override {
    std::lock_guard lock(m_mutex);
    m_open.erase(handle);
  }

  size_t InFlight() {
    std::lock_guard lock(m_mutex);
    return m_inFlight.size();
  }

  struct Open {
    std::u16string path;
    DWORD flags;
  };
  struct Read {
    std::u16string path;
    DWORD bytes;
    DWORD offset;
  };
  std::map<std::u16string, DWORD> sizes;
  bool pending = false;
  std::function<void(const std::u16string&, DWORD)> onOpen;  // under the fake's lock
  std::vector<Open> opens;
  std::vector<Read> reads;
  std::atomic<int> lateWrites{0};
  std::atomic<int> readCount{0};  // transfers that landed in a buffer already reused

 private:
  struct InFlightRead {
    void* buffer;
    DWORD bytes;
    bool cancelled = false;
  };
  void LandLateReads(void* buffer, DWORD bytes) {
    const auto* begin = static_cast<char*>(buffer);
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
      const auto* other = static_cast<char*>(it->second.buffer);
      if (other < begin + bytes && begin < other + it->second.bytes) {
        std::memset(it->second.buffer, kLateByte, it->second.bytes);
        ++lateWrites;
        it = m_inFlight.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex m_mutex;
  std::uintptr_t m_nextHandle = 0x100;
  std::map<HANDLE, std::u16string> m_open;
  std::map<OVERLAPPED*, InFlightRead> m_inFlight;
  static inline thread_local DWORD s_lastError = 0;
};

// The platform's files, counting the reads that completed.
class CountingReadApi : public zv::PlatformSpeedReadApi {
 public:
  BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* bytesRead, OVERLAPPED* overlapped) override {
    const BOOL ok = PlatformSpeedReadApi::ReadFile(file, buffer, bytes, bytesRead, overlapped);
    ++reads;
    return ok;
  }
  std::atomic<int> reads{0};
};

// The clock of a run moves on by a pass only once the readers read as many files as there were passes, so
// the run's 20 s hold real reads however slowly the threads run; each wait is bounded.
inline void PaceByReads(FakeSpeedSystem& system, const std::atomic<int>& reads) {
  system.onSleep = [&reads, passes = 0](DWORD ms) mutable {
    if (ms != zv::CCheckSpeedDlg::kPassMs) return;
    const int wanted = ++passes;
    for (int i = 0; i < 2000 && reads.load() < wanted; ++i) ::usleep(1000);
  };
}

}  // namespace zvtest
