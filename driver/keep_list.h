// The process keep list: the processes started in the last few seconds, so that the journal can report the
// files read while a process starts also for that process. Its slots are written by the process callback and
// the one-second timer and read by the journal without a lock; each field is a plain 32-bit store.
#pragma once

#include "driver/kept_processes.h"

constexpr ULONG KEEP_SLOTS = 32;
// In 5-second units.
constexpr ULONG KEEP_DEFAULT_TIMEOUT = 3;

class CProcessKeepList : public CKeptProcesses {
 public:
  // A process was created: it takes the next slot round the list, the oldest one once all are used.
  void Add(ULONG processId);
  // A process ended: the first slot that holds it is freed.
  void Remove(ULONG processId);
  // Every 5 seconds: a slot whose countdown reaches 0 is freed; a countdown of 0 never runs out.
  void CountDown();
  void SetTimeout(ULONG fiveSecondUnits) { __atomic_store_n(&m_timeout, fiveSecondUnits, __ATOMIC_RELAXED); }
  ULONG Timeout() const { return __atomic_load_n(&m_timeout, __ATOMIC_RELAXED); }

  ULONG SlotCount() const override { return KEEP_SLOTS; }
  ULONG ProcessIdOfSlot(ULONG slot) const override;

 private:
  struct Slot {
    ULONG ProcessId;  // 0: free
    ULONG Countdown;
    ULONG Sequence;
  };
  ULONG m_timeout = KEEP_DEFAULT_TIMEOUT;
  LONG m_counter = -1;  // the first process takes slot 0
  Slot m_slots[KEEP_SLOTS] = {};
};
