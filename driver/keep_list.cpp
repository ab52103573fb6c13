/*
 * Keeps recently started processes in a ring of slots that a running counter fills and a periodic
 * countdown empties. Fields are read and written with relaxed atomics, so single values are never
 * torn, but a slot as a whole may be seen half updated.
 */
#include "driver/keep_list.h"

#include "platform/nt/interlocked.h"

namespace {

template <class T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <class T>
void Store(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

}  // namespace

void CProcessKeepList::Add(ULONG processId) {
  // The 33rd process gets sequence 32 and so slot 0 again, replacing whatever is there.
  const auto sequence = static_cast<ULONG>(InterlockedIncrement(&m_counter));
  Slot& slot = m_slots[sequence % KEEP_SLOTS];
  Store(slot.Sequence, sequence);
  Store(slot.ProcessId, processId);
  Store(slot.Countdown, Timeout());
}

void CProcessKeepList::Remove(ULONG processId) {
  if (processId == 0) return;
  for (Slot& slot : m_slots) {
    if (Load(slot.ProcessId) == processId) {
      Store(slot.ProcessId, ULONG{0});
      return;
    }
  }
}

void CProcessKeepList::CountDown() {
  for (Slot& slot : m_slots) {
    const ULONG left = Load(slot.Countdown);
    if (left == 0) continue;
    Store(slot.Countdown, left - 1);
    // With a timeout of 3 the third call frees the slot.
    if (left == 1) Store(slot.ProcessId, ULONG{0});
  }
}

ULONG CProcessKeepList::ProcessIdOfSlot(ULONG slot) const {
  return slot < KEEP_SLOTS ? Load(m_slots[slot].ProcessId) : 0;
}
