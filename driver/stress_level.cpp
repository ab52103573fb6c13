/*
 * Learns each device's speed and seek time from finished reads and uses them to divide a read
 * between two devices. RequestTracker::Start registers a request and Finish takes it off again,
 * which also yields a sample of bytes and service time. A line fitted through the ring of samples
 * gives the seek time as its intercept and the speed from its slope. Split weighs these against
 * the bytes and requests in flight. The counters are separate atomics, so a reader may see them in
 * the middle of an update.
 */
#include "driver/stress_level.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "driver/time_base.h"
#include "driver/trace_channel.h"

BusyAccount g_FixedVolumesBusy;

// Measures time during which at least one request is in flight, counting overlaps once: requests
// from 100 to 300 and from 200 to 500 add 400. The lock keeps the count and the start time in
// step.
void BusyAccount::Enter(LONGLONG startTime) {
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  if (InFlight.fetch_add(1) == 0) BusyStart.store(startTime);
  KeReleaseSpinLock(&Lock, irql);
}

void BusyAccount::Leave(LONGLONG endTime) {
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  if (InFlight.fetch_sub(1) == 1) {
    BusyTime.fetch_add(endTime - BusyStart.load());
    BusyStart.store(0);
  }
  KeReleaseSpinLock(&Lock, irql);
}

// An interval still open is not yet in busyTime; a nonzero busyStart tells the reader when it
// began.
void BusyAccount::Read(LONGLONG& busyStart, LONGLONG& busyTime) const {
  KIRQL irql;
  KeAcquireSpinLock(&Lock, &irql);
  busyStart = BusyStart.load();
  busyTime = BusyTime.load();
  KeReleaseSpinLock(&Lock, irql);
}

namespace {

__extension__ typedef __int128 Int128;

constexpr LONG LONG_LIMIT = std::numeric_limits<LONG>::max();

// "Read at the file's current position", as an offset of a read request.
constexpr ULONG USE_FILE_POINTER_LOW = 0xFFFFFFFE;

ULONG HighHalf(LONGLONG time) { return static_cast<ULONG>(static_cast<ULONGLONG>(time) >> 32); }
ULONG LowHalf(LONGLONG time) { return static_cast<ULONG>(time); }

// One 64-bit word lets a sample be stored and read whole without a lock. Zero marks a slot not yet
// filled.
ULONGLONG PackSample(ULONG bytes, LONG time) {
  return static_cast<ULONGLONG>(static_cast<ULONG>(time)) << 32 | bytes;
}

LONGLONG NotBelowZero(LONG value) { return value > 0 ? value : 0; }

// Microseconds until a device has worked off what it holds.
LONGLONG Backlog(const CStressLevel& level, LONGLONG speed, LONGLONG seek) {
  const LONGLONG bytes = NotBelowZero(level.ReadBytesInFlight()) + NotBelowZero(level.OtherBytesInFlight());
  // Kilobytes per second turn into microseconds through the factor 1000, and the added 1 is the
  // seek of the request about to be placed. With 1,000,000 bytes and 2 requests in flight, speed
  // 50,000 and seek 5,000, this gives 20,000 + 15,000 = 35,000. The speed must not be zero.
  return bytes * 1000 / speed + (NotBelowZero(level.RequestsInFlight()) + 1) * seek;
}

}  // namespace

void CStressLevel::Initialize(USHORT sectorSize, BusyAccount& busy) {
  for (auto& sample : m_samples) sample.store(0, std::memory_order_relaxed);
  m_sampleCounter = 0;
  m_seek = STRESS_INITIAL_SEEK;
  m_speed = STRESS_INITIAL_SPEED;
  m_sectorSize = sectorSize;
  m_lastCompletionHigh = 0;
  m_lastCompletionLow = 0;
  m_readBytes = 0;
  m_otherBytes = 0;
  m_requests = 0;
  m_volumeNumber = 0;
  m_fixed = false;
  m_busy = &busy;
}

// Call this with no request in flight: `fixed` decides about both Enter and Leave, and a change in
// between would unbalance the busy account.
void CStressLevel::SetIdentity(ULONG volumeNumber, bool fixed) {
  m_volumeNumber = volumeNumber;
  m_fixed = fixed;
}

void CStressLevel::AddRequest(LONGLONG startTime, ULONG bytes, RequestKind kind) {
  if (m_fixed) m_busy->Enter(startTime);
  m_requests.fetch_add(1);
  (kind == RequestKind::Read ? m_readBytes : m_otherBytes).fetch_add(static_cast<LONG>(bytes));
}

// `registeredBytes` and `kind` must be those given to AddRequest, or the in-flight counters drift.
// The bytes really transferred go into the sample.
void CStressLevel::AddCompleteBytes(LONGLONG startTime, LONGLONG endTime, ULONG registeredBytes,
                                    ULONG transferredBytes, RequestKind kind) {
  if (m_fixed) m_busy->Leave(endTime);
  (kind == RequestKind::Read ? m_readBytes : m_otherBytes).fetch_sub(static_cast<LONG>(registeredBytes));
  m_requests.fetch_sub(1);

  // The two halves are exchanged one at a time; a torn pair costs one sample and nothing else.
  const ULONG previousHigh = static_cast<ULONG>(m_lastCompletionHigh.exchange(static_cast<LONG>(HighHalf(endTime))));
  const ULONG previousLow = m_lastCompletionLow.exchange(LowHalf(endTime));
  // The low halves can be compared only within one high half, so a request that spans a wrap gives
  // no sample.
  if (previousHigh != HighHalf(endTime) || previousHigh != HighHalf(startTime)) return;

  // The device worked on this request only from the end of the one before.
  const ULONG serviceStart = std::max(previousLow, LowHalf(startTime));
  // Completions may be reported out of order, which can put the previous end after this one.
  if (serviceStart > LowHalf(endTime)) return;
  const ULONG serviceTime = LowHalf(endTime) - serviceStart;
  if (kind != RequestKind::Read || serviceTime > static_cast<ULONG>(LONG_LIMIT)) return;
  if (OfferSample(transferredBytes, static_cast<LONG>(serviceTime))) {
    etrace.Write(TRACE_INFORMATION, "CStressLevel:AddCompleteBytes: Volume (%08lX): speed %lu kb/sec; seek %lu mks\n",
                 m_volumeNumber, static_cast<ULONG>(DisplaySpeed()), static_cast<ULONG>(DisplaySeek()));
  }
}

bool CStressLevel::OfferSample(ULONG bytes, LONG time) {
  if (m_sectorSize > 1) {
    // The device transfers whole sectors: 1000 bytes count as 1024 with 512-byte sectors. Where
    // rounding up would pass 32 bits, it rounds down.
    const ULONGLONG rounded = (static_cast<ULONGLONG>(bytes) + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
    bytes = rounded <= ULONG_MAX ? static_cast<ULONG>(rounded) : bytes / m_sectorSize * m_sectorSize;
  }
  // The first sample goes to slot 1, so slot 0 closes a round; the result is true there alone,
  // which limits the trace to one line a round.
  const ULONG slot = (m_sampleCounter.fetch_add(1) + 1) % STRESS_SAMPLES;
  m_samples[slot].store(PackSample(bytes, time), std::memory_order_relaxed);
  if (slot % STRESS_REFIT_SAMPLES != 0) return false;
  const bool fitted = Fit();
  return fitted && slot == 0;
}

// Fits time = seek + bytes / speed by least squares. If half the reads take 60,000 for 10,000
// bytes and half 80,000 for 110,000 bytes, the slope is 0.2, the speed 50,000 and the seek 5,800
// microseconds. A false result leaves both values as they were.
bool CStressLevel::Fit() {
  double sumB = 0, sumT = 0, sumBT = 0, sumBB = 0;
  bool oneSize = true;
  const ULONG firstBytes = static_cast<ULONG>(m_samples[0].load(std::memory_order_relaxed));
  for (const auto& entry : m_samples) {
    const ULONGLONG sample = entry.load(std::memory_order_relaxed);
    if (sample == 0) return false;
    oneSize = oneSize && static_cast<ULONG>(sample) == firstBytes;
    const double b = static_cast<ULONG>(sample);
    const double t = static_cast<LONG>(static_cast<ULONG>(sample >> 32));
    sumB += b;
    sumT += t;
    sumBT += b * t;
    sumBB += b * b;
  }
  const double meanB = sumB / STRESS_SAMPLES;
  const double meanT = sumT / STRESS_SAMPLES;
  // Reads of a single size have no spread and so define no slope.
  if (oneSize) {
    FitOneSize(meanB, meanT);
    return true;
  }
  const double meanBT = sumBT / STRESS_SAMPLES;
  const double meanBB = sumBB / STRESS_SAMPLES;
  const double variance = meanBB - meanB * meanB;
  const double covariance = meanBT - meanB * meanT;
  // Equal signs make the speed positive; a flat or falling line says nothing usable about the
  // device.
  if (!((variance > 0 && covariance > 0) || (variance < 0 && covariance < 0))) return false;

  // Bytes per 100 ns into kilobytes per second.
  StoreSpeed(10000 * variance / covariance);

  // The time of an empty read, 100 ns into microseconds; tested before it is converted.
  const double intercept = (meanT - meanB * covariance / variance) / 10;
  if (intercept > 0 && intercept < STRESS_SEEK_LIMIT) m_seek.store(static_cast<LONG>(intercept), std::memory_order_relaxed);
  return true;
}

// At speed 50,000, reads of 100,000 bytes that take 60,000 need 20,000 for the transfer, which
// leaves a seek of 4,000 microseconds. If they take 15,000, no seek is left; with a known seek of
// 1,000 the remaining 5,000 gives speed 200,000.
void CStressLevel::FitOneSize(double bytes, double meanTime) {
  if (!(meanTime > 0)) return;
  // The line is kept through this point: the seek time moves when the known speed leaves room for it, else
  // the speed does, behind the known seek time or, when that alone is longer than the read, behind none.
  const double transfer = bytes * 10000 / DisplaySpeed();  // 100 ns
  const double seek = (meanTime - transfer) / 10;          // microseconds
  if (seek > 0 && seek < STRESS_SEEK_LIMIT) {
    m_seek.store(static_cast<LONG>(seek), std::memory_order_relaxed);
    return;
  }
  double rest = meanTime - 10.0 * m_seek.load(std::memory_order_relaxed);
  if (!(rest > 0)) {
    m_seek.store(0, std::memory_order_relaxed);
    rest = meanTime;
  }
  StoreSpeed(bytes * 10000 / rest);
}

void CStressLevel::StoreSpeed(double speed) {
  // A line that steep would overflow the field and the speed + 1 that divides in the split: it is held at the
  // largest speed the field can carry.
  constexpr LONG SPEED_LIMIT = LONG_LIMIT - 1;
  m_speed.store(speed < SPEED_LIMIT ? static_cast<LONG>(speed) : SPEED_LIMIT, std::memory_order_relaxed);
}

// Returns the bytes for `a`, the rest being for `b`, so that both finish at the same time. With
// both speeds 50,000, 1,000,000 bytes and 4,000 microseconds more backlog on `b`, `a` gets
// 600,000: it needs 12,000, and `b` needs 4,000 + 8,000.
ULONG CStressLevel::Split(const CStressLevel& a, const CStressLevel& b, ULONG length, LONG* combinedRequests) {
  const LONGLONG speedA = a.DisplaySpeed();
  const LONGLONG speedB = b.DisplaySpeed();
  const LONGLONG seekA = a.DisplaySeek();
  const LONGLONG seekB = b.DisplaySeek();

  const bool aWrites = a.OtherBytesInFlight() > 0;
  const bool bWrites = b.OtherBytesInFlight() > 0;
  // If only one device has other than read bytes in flight, the whole read goes to the other one,
  // and combinedRequests is not written.
  if (aWrites && !bWrites) return 0;
  if (!aWrites && bWrites) return length;
  if (combinedRequests != nullptr) *combinedRequests = a.RequestsInFlight() + b.RequestsInFlight();

  // Bytes in flight and speeds of up to 2^31 each: the products need more than 64 bits.
  const Int128 lead = Backlog(b, speedB, seekB) - Backlog(a, speedA, seekA);
  const Int128 share = (lead * speedA * speedB + static_cast<Int128>(length) * speedA * 1000) /
                       (static_cast<Int128>(speedA + speedB) * 1000);
  // A share outside the range means one device could finish the whole read before the other gets
  // to it.
  if (share <= 0) return 0;
  if (share >= length) return length;
  return static_cast<ULONG>(share);
}

bool CStressLevel::PreferFirst(const CStressLevel& first, const CStressLevel& second, ULONG length) {
  // An even split goes to `first`.
  return Split(first, second, length) >= length / 2;
}

// Keeps what was registered, so that Finish takes off exactly the same amounts. The level must
// outlive the request.
void RequestTracker::Start(CStressLevel& level, RequestKind kind, ULONG bytes) {
  Level = &level;
  Kind = kind;
  Bytes = bytes;
  StartTime = TimeBaseNow();
  level.AddRequest(StartTime, bytes, kind);
}

void RequestTracker::Finish(ULONG transferredBytes) {
  const LONGLONG endTime = TimeBaseNow();
  // A clock reading earlier than the start would give a negative duration; the start is moved to
  // the end instead.
  if (StartTime > endTime) StartTime = endTime;
  Level->AddCompleteBytes(StartTime, endTime, Bytes, transferredBytes, Kind);
}

// Estimates the bytes a request will move. Writes and paging reads count in full, while other
// reads are cut at the end of the file: 4096 bytes at 8192 in a file of 10,000 count 1808. Without
// a known file size they count 0.
ULONG TrackedLength(PIRP irp, const LONGLONG* fileSize) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_WRITE) return stack->Parameters.Write.Length;
  if (stack->MajorFunction != IRP_MJ_READ) return 0;
  const ULONG length = stack->Parameters.Read.Length;
  if (irp->Flags & IRP_PAGING_IO) return length;
  if (fileSize == nullptr) return 0;

  LARGE_INTEGER offset = stack->Parameters.Read.ByteOffset;
  if (offset.u.HighPart == -1 && offset.u.LowPart == USE_FILE_POINTER_LOW && stack->FileObject != nullptr) {
    offset = stack->FileObject->CurrentByteOffset;
  }
  if (offset.QuadPart < 0) return 0;
  const LONGLONG left = *fileSize - offset.QuadPart;
  if (left <= 0) return 0;
  return left < length ? static_cast<ULONG>(left) : length;
}
