// The read statistics that DIO_NT_GET_STAT reports: pairs of (reads, bytes) raised by the reading paths on any
// thread, and the busy time of the fixed volumes that their load estimators account.
#pragma once

#include <atomic>

#include "driver/control_records.h"
#include "driver/stress_level.h"

enum class ReadEvent {
  SourceRead,     // a tracked file's read went to its source volume without a split decision
  UntrackedRead,  // a read without a read context completed, or a memory cache was filled from its cache file
  CacheRead,      // a read was served from a cache
  SplitRead,      // the source part of a split completed, or the estimator sent a whole read to the source
};

class CCacheStatistics {
 public:
  explicit CCacheStatistics(const BusyAccount& busy = g_FixedVolumesBusy) : m_busy(busy) {}

  // Raises the pairs the event counts in, each with an interlocked add.
  void CountRead(ReadEvent event, ULONGLONG bytes);
  // The image without a lock (a pair may be seen between its two adds): Now holds the start of the running
  // busy period or 0, BusyTime the finished periods, Flags 0.
  void CopyImage(zv::DioStat& image) const;

 private:
  struct Pair {
    std::atomic<ULONGLONG> Reads{0};
    std::atomic<ULONGLONG> Bytes{0};
    void Add(ULONGLONG bytes) {
      Reads.fetch_add(1);
      Bytes.fetch_add(bytes);
    }
  };

  Pair m_orig;
  Pair m_untracked;
  Pair m_cache;
  Pair m_split;
  const BusyAccount& m_busy;
};
