/*
 * Passes message pointers from many producers to one consumer without a lock, using the turn
 * number of each slot. With 4 slots, place 5 falls on slot 1: turn 5 means free, 6 means filled,
 * and Take sets 9, the place that reaches the slot one lap later. Create must come before Take,
 * and Delete must not overlap with either side.
 */
#include "driver/message_ring.h"

#include <new>

#include "driver/driver_pool.h"

bool CMessageRing::Create(ULONG slots) {
  // The power of two lets `place & m_mask` stand for the remainder. A ring that already has slots
  // is refused, so they are not leaked.
  if (slots == 0 || (slots & (slots - 1)) != 0 || m_slots != nullptr) return false;
  auto* memory = static_cast<Slot*>(ZvAllocatePool(SIZE_T(slots) * sizeof(Slot)));
  if (memory == nullptr) return false;
  // Slot i is free for the producer whose place is i.
  for (ULONG i = 0; i < slots; ++i) new (&memory[i]) Slot{{i}, nullptr};
  m_slots = memory;
  m_mask = slots - 1;
  m_put.store(0);
  m_take = 0;
  return true;
}

void CMessageRing::Delete() {
  if (m_slots == nullptr) return;
  for (ULONGLONG i = 0; i <= m_mask; ++i) m_slots[i].~Slot();
  ZvFreePool(m_slots);
  m_slots = nullptr;
}

bool CMessageRing::Put(PVOID message) {
  if (message == nullptr || m_slots == nullptr) return false;
  ULONGLONG place = m_put.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = m_slots[place & m_mask];
    const ULONGLONG turn = slot.turn.load(std::memory_order_acquire);
    if (turn == place) {
      // On failure the exchange loads the current m_put into `place`, so the loop retries with a
      // fresh place.
      if (m_put.compare_exchange_weak(place, place + 1, std::memory_order_relaxed)) {
        slot.message = message;
        // The release store pairs with the acquire load in Take: whoever sees the new turn also
        // sees the message.
        slot.turn.store(place + 1, std::memory_order_release);
        return true;
      }
    } else if (turn < place) {
      return false;  // the slot still holds the message from one lap before: full
    } else {
      place = m_put.load(std::memory_order_relaxed);  // another producer took this place
    }
  }
}

PVOID CMessageRing::Take() {
  Slot& slot = m_slots[m_take & m_mask];
  if (slot.turn.load(std::memory_order_acquire) != m_take + 1) return nullptr;
  PVOID message = slot.message;
  slot.message = nullptr;
  slot.turn.store(m_take + m_mask + 1, std::memory_order_release);
  ++m_take;
  return message;
}
