/*
 * Puts slow questions to the driver without letting the caller wait forever. The speed measurement
 * is a polling loop bounded by counts of polls, and its two results can be fed to RandomReadScore.
 * The search for unmanaged memory runs on a detached thread that shares its answer with the
 * caller, and a process-wide counter lets the program wait for such threads before it ends.
 */
#include "controlpanel/device_probes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/driver_requests.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

namespace zv {

namespace {

constexpr ULONGLONG PIECE_MICROBYTES = 16'000'000'000ull;  // 16000 bytes, in bytes times a million

LONG ClampToLong(ULONGLONG value) {
  return static_cast<LONG>(std::min<ULONGLONG>(value, std::numeric_limits<LONG>::max()));
}

// One request's thread and the caller waiting for it share this; whoever leaves last frees it.
struct UnmanagedAnswer {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool answered = false;
  DioUnmanagedMemory reply{};
};

// Threads of requests whose caller stopped waiting.
struct LateRequests {
  std::mutex mutex;
  std::condition_variable none;
  // Counts each request from before its thread starts until that thread has stored its reply, also
  // while the caller still waits.
  int running = 0;
};

LateRequests& Late() {
  static LateRequests* late = new LateRequests;  // threads may outlive the statics
  return *late;
}

}  // namespace

void MeasureDeviceSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& readSpeed, LONG& seekTime,
                        const MeasureLimits& limits) {
  readSpeed = 0;
  seekTime = 0;
  MeasureSpeedRequest request;
  request.InRecord.In.Command = DIO_MS_START;
  request.InRecord.In.DurationMs = durationMs;
  request.InRecord.In.VolumeId = volumeId;
  // With the defaults and a duration of 10000 ms this is 10000 / 20 + 3000 = 3500 polls. A PollMs
  // of 0 counts as 1 to avoid a division by zero.
  const ULONGLONG pollsBeforeStop = ULONGLONG{durationMs} / std::max<DWORD>(limits.PollMs, 1) + limits.GracePolls;
  ULONGLONG polls = 0;
  DWORD stopsSent = 0;
  bool answered = false;
  DioMeasureSpeedOut last{};
  while (!answered || last.Progress != DIO_MS_DONE) {
    // The wait on the event is also the pause between two polls; without an event, Sleep takes its
    // place.
    const bool stopAsked = stopEvent && WaitForSingleObject(stopEvent, limits.PollMs) == WAIT_OBJECT_0;
    if (!stopEvent) Sleep(limits.PollMs);
    if (stopAsked || polls >= pollsBeforeStop) {
      if (stopsSent == limits.StopPolls) break;  // the driver does not end it
      request.InRecord.In.Command = DIO_MS_STOP;
      ++stopsSent;
    }
    ++polls;
    if (!request.TryTransact(DIO_NT_MEASURE_SPEED)) break;
    answered = true;
    last = request.OutRecord.Out;
    // The state the driver reports goes back as the next command, but a stop once sent is not
    // overwritten.
    if (request.InRecord.In.Command < DIO_MS_STOP) request.InRecord.In.Command = last.Progress;
  }
  if (!answered) return;
  // Multiplied in 64 bits and then clamped: a reading of 3000000 would give 3000000000 and becomes
  // 2147483647.
  readSpeed = ClampToLong(ULONGLONG{last.ReadSpeed} * 1000);
  seekTime = ClampToLong(last.SeekTime);
}

// t is the time for one piece in microseconds, transfer plus seek. For 16000000 bytes per second
// and a seek of 100, t is 999 + 100 + 1 = 1100 and the score 14545454. A negative seek counts as
// 0.
LONG RandomReadScore(LONG readSpeed, LONG seekTime) {
  if (readSpeed <= 0) return 0;
  const ULONGLONG seek = seekTime > 0 ? static_cast<ULONGLONG>(seekTime) : 0;
  const ULONGLONG t = PIECE_MICROBYTES / (static_cast<ULONGLONG>(readSpeed) + 1) + seek + 1;
  return ClampToLong(PIECE_MICROBYTES / t);
}

void DetectUnmanagedRam(DioUnmanagedMemory& result, DWORD limitMs) {
  result.Status = UNMANAGED_NO_ANSWER;
  result.Size = 0;
  auto answer = std::make_shared<UnmanagedAnswer>();
  LateRequests& late = Late();
  {
    std::lock_guard lock(late.mutex);
    // Counted before the thread exists, so that a waiter cannot see zero while one is about to
    // start.
    ++late.running;
  }
  try {
    std::thread([answer] {
      UnmanagedMemoryRequest request;
      const bool ok = request.TryQuery(DIO_NT_GET_UNMANAGED_MEMORY);
      {
        std::lock_guard lock(answer->mutex);
        if (ok) answer->reply = request.OutRecord;
        answer->answered = ok;
        answer->finished = true;
      }
      answer->done.notify_all();
      LateRequests& late = Late();
      std::lock_guard lock(late.mutex);
      if (--late.running == 0) late.none.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so the count is taken back here; result keeps UNMANAGED_NO_ANSWER.
    std::lock_guard lock(late.mutex);
    --late.running;
    return;
  }
  std::unique_lock lock(answer->mutex);
  if (answer->done.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return answer->finished; }) &&
      answer->answered)
    result = answer->reply;
}

bool WaitForLateUnmanagedRamRequests(DWORD limitMs) {
  LateRequests& late = Late();
  std::unique_lock lock(late.mutex);
  return late.none.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return late.running == 0; });
}

}  // namespace zv
