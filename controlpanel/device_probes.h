// Questions the configuration windows put to the driver about candidate cache devices: a timed read-speed
// measurement of one volume, the random-read score that compares devices, and the search for memory the
// system does not manage.
#pragma once

#include <cstdint>

#include "driver/control_records.h"
#include "platform/base/win_types.h"

namespace zv {

struct MeasureLimits {
  DWORD PollMs = 20;  // how often a running measurement is asked for its state
  // Polls beyond the duration before the measurement is stopped as if the caller had asked.
  DWORD GracePolls = 3000;
  // Polls after a stop before the answer is given up on.
  DWORD StopPolls = 250;
};

// Measures the volume for `durationMs`, stopping early when `stopEvent` is set: read speed in bytes per
// second (at most the largest LONG) and seek time in microseconds. Both 0 when no measurement delivered
// values; the values the driver had when it was stopped or stopped answering otherwise.
void MeasureDeviceSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& readSpeed, LONG& seekTime,
                        const MeasureLimits& limits = {});

// Bytes per second a device delivers reading 16000-byte pieces at random places; 0 for a speed of 0.
LONG RandomReadScore(LONG readSpeed, LONG seekTime);

inline constexpr ULONG UNMANAGED_NO_ANSWER = 0xFFFFFFFF;
inline constexpr DWORD UNMANAGED_ANSWER_MS = 5000;

// The driver's answer on unmanaged memory, waited for at most `limitMs`; Status UNMANAGED_NO_ANSWER when
// none came in time or the request failed. A late answer is dropped: the request's thread owns its reply.
void DetectUnmanagedRam(DioUnmanagedMemory& result, DWORD limitMs = UNMANAGED_ANSWER_MS);

// Waits up to `limitMs` for the threads of unmanaged-memory requests whose answers came late to end;
// whether none is left. For the program's end and for tests.
bool WaitForLateUnmanagedRamRequests(DWORD limitMs);

}  // namespace zv
