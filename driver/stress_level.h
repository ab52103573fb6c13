// CStressLevel: how busy a volume is and how fast it reads. It counts the requests and bytes in flight,
// samples completed reads, and fits a line through the samples for the volume's read speed and seek time.
// Its one decision is the split of a read between two devices so that both finish together.
// No allocation on any path; the one lock is the system-wide busy account's.
#pragma once

#include <atomic>

#include "platform/nt/irp.h"
#include "platform/nt/spin_lock.h"

constexpr ULONG STRESS_SAMPLES = 512;
// Once the samples are all taken, the fit is made again after this many more: a device known only from small
// reads must not wait a whole round before the large reads it then serves correct its speed.
constexpr ULONG STRESS_REFIT_SAMPLES = 32;
constexpr LONG STRESS_INITIAL_SEEK = 1000;    // microseconds
constexpr LONG STRESS_INITIAL_SPEED = 10000;  // kilobytes (1000 bytes) per second
// A fitted empty-read time at or above this is no seek time (microseconds).
constexpr double STRESS_SEEK_LIMIT = 50000;

enum class RequestKind { Read, Other };

// Busy time of the fixed volumes, system-wide: a period runs while any of their requests is in flight.
// The count, the start and the time change together under the lock: a period that closes in the tick in
// which the next one opens must not touch the next one's start.
struct BusyAccount {
  std::atomic<LONG> InFlight{0};
  std::atomic<LONGLONG> BusyStart{0};  // start of the running period, 0 when none runs
  std::atomic<LONGLONG> BusyTime{0};   // finished periods, 100-ns units
  mutable KSPIN_LOCK Lock = 0;

  void Enter(LONGLONG startTime);
  void Leave(LONGLONG endTime);
  // The start of the running period (0 when none runs) and the finished periods, as one consistent pair.
  void Read(LONGLONG& busyStart, LONGLONG& busyTime) const;
};

extern BusyAccount g_FixedVolumesBusy;

class CStressLevel {
 public:
  // Times are uptime in 100-ns units (TimeBaseNow). `busy` is where fixed volumes account their busy time.
  void Initialize(USHORT sectorSize, BusyAccount& busy = g_FixedVolumesBusy);
  void SetIdentity(ULONG volumeNumber, bool fixed);

  void AddRequest(LONGLONG startTime, ULONG bytes, RequestKind kind);
  void AddCompleteBytes(LONGLONG startTime, LONGLONG endTime, ULONG registeredBytes, ULONG transferredBytes,
                        RequestKind kind);

  // Never 0, so that they can divide.
  LONG DisplaySpeed() const { return m_speed.load(std::memory_order_relaxed) + 1; }
  LONG DisplaySeek() const { return m_seek.load(std::memory_order_relaxed) + 1; }

  LONG RequestsInFlight() const { return m_requests.load(std::memory_order_relaxed); }
  LONG ReadBytesInFlight() const { return m_readBytes.load(std::memory_order_relaxed); }
  LONG OtherBytesInFlight() const { return m_otherBytes.load(std::memory_order_relaxed); }
  ULONG SamplesTaken() const { return m_sampleCounter.load(std::memory_order_relaxed); }

  // The bytes (0 ... length) of a read that `a` should take so that `a` and `b` finish together. Sets
  // *combinedRequests to the requests in flight on both, except when only one of them has writes in flight.
  static ULONG Split(const CStressLevel& a, const CStressLevel& b, ULONG length, LONG* combinedRequests = nullptr);
  // True when the first cache volume should serve a read of `length` bytes rather than the second.
  static bool PreferFirst(const CStressLevel& first, const CStressLevel& second, ULONG length);

 private:
  // True when the sample closed a round and the fit was computed; the fit is also computed, untold, after every
  // STRESS_REFIT_SAMPLES samples in between.
  bool OfferSample(ULONG bytes, LONG time);
  bool Fit();
  // A round of one size: the time such a read takes, without a line through it.
  void FitOneSize(double bytes, double meanTime);
  void StoreSpeed(double speed);

  std::atomic<ULONGLONG> m_samples[STRESS_SAMPLES];  // bytes in the low half, time in the high half; 0 = empty
  std::atomic<ULONG> m_sampleCounter{0};
  std::atomic<LONG> m_seek{STRESS_INITIAL_SEEK};
  std::atomic<LONG> m_speed{STRESS_INITIAL_SPEED};
  USHORT m_sectorSize = 0;
  std::atomic<LONG> m_lastCompletionHigh{0};
  std::atomic<ULONG> m_lastCompletionLow{0};
  std::atomic<LONG> m_readBytes{0};
  std::atomic<LONG> m_otherBytes{0};
  std::atomic<LONG> m_requests{0};
  ULONG m_volumeNumber = 0;
  bool m_fixed = false;
  BusyAccount* m_busy = &g_FixedVolumesBusy;
};

// One request reported to an estimator from its start to its completion.
struct RequestTracker {
  CStressLevel* Level = nullptr;
  RequestKind Kind = RequestKind::Other;
  ULONG Bytes = 0;
  LONGLONG StartTime = 0;

  void Start(CStressLevel& level, RequestKind kind, ULONG bytes);
  void Finish(ULONG transferredBytes);
};

// The length to register for a request: a read that is not paging I/O is cut to what is left of the file
// (`fileSize` from the file's common header; none gives 0); a paging read or a write counts whole; anything
// else 0.
ULONG TrackedLength(PIRP irp, const LONGLONG* fileSize);
