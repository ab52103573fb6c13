/*
 * A stack of caller-owned entries linked through their Next fields; a Guard held for the whole of
 * a push, pop or depth query makes each one indivisible to the others.
 */
#include "platform/nt/slist.h"

#include <sched.h>

namespace {

class Guard {
 public:
  explicit Guard(PSLIST_HEADER head) : m_head(head) {
    while (__atomic_exchange_n(&m_head->Busy, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
  }
  ~Guard() { __atomic_store_n(&m_head->Busy, 0, __ATOMIC_RELEASE); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  PSLIST_HEADER m_head;
};

}  // namespace

// Takes no Guard, since it sets Busy itself, so it must finish before another thread can reach the
// head.
void InitializeSListHead(PSLIST_HEADER head) {
  head->First = nullptr;
  head->Depth = 0;
  head->Busy = 0;
}

PSLIST_ENTRY InterlockedPushEntrySList(PSLIST_HEADER head, PSLIST_ENTRY entry) {
  Guard g(head);
  PSLIST_ENTRY first = head->First;
  entry->Next = first;
  head->First = entry;
  ++head->Depth;
  return first;
}

PSLIST_ENTRY InterlockedPopEntrySList(PSLIST_HEADER head) {
  Guard g(head);
  PSLIST_ENTRY first = head->First;
  if (first != nullptr) {
    head->First = first->Next;
    --head->Depth;
  }
  return first;
}

USHORT QueryDepthSList(PSLIST_HEADER head) {
  Guard g(head);
  return head->Depth;
}
