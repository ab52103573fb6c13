// A bounded queue of message pointers that any number of threads fill and one thread empties, in the order in
// which the producers claimed their places. Every slot carries a turn number: a producer claims a place only when
// the slot's turn says it is free, so a full ring refuses a message without changing anything, and no claim ever
// has to be taken back.
#pragma once

#include <atomic>

#include "platform/nt/kernel_types.h"

class CMessageRing {
 public:
  CMessageRing() = default;
  ~CMessageRing() { Delete(); }
  CMessageRing(const CMessageRing&) = delete;
  CMessageRing& operator=(const CMessageRing&) = delete;

  // `slots`: a power of two. False when it is not, or without non-paged memory.
  bool Create(ULONG slots);
  void Delete();

  // Any thread, up to DISPATCH_LEVEL. False when the ring is full or the message is nullptr.
  bool Put(PVOID message);
  // The one consuming thread: the oldest message, or nullptr when there is none yet (a message whose place is
  // claimed but not yet filled counts as none; its producer signals when it is).
  PVOID Take();

 private:
  struct Slot {
    std::atomic<ULONGLONG> turn;
    PVOID message;
  };
  Slot* m_slots = nullptr;
  ULONGLONG m_mask = 0;
  std::atomic<ULONGLONG> m_put{0};
  ULONGLONG m_take = 0;
};
