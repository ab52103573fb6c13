#include "service/stat_flat_rows.h"

#include <bit>
#include <utility>

namespace zv {

void FlatRowIndex::Insert(std::uint32_t hash, std::uint32_t row) {
  // At most half full: a missing key ends its probe after a slot or two.
  if ((m_count + 1) * 2 > m_slots.size()) Grow();
  std::size_t i = Home(hash);
  while (m_slots[i].rowPlusOne != 0) i = (i + 1) & m_mask;
  m_slots[i] = Slot{hash, row + 1};
  ++m_count;
}

void FlatRowIndex::Clear() {
  m_slots.clear();
  m_mask = 0;
  m_shift = 32;
  m_count = 0;
}

void FlatRowIndex::Grow() {
  std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? 64 : m_slots.size() * 2));
  m_mask = m_slots.size() - 1;
  m_shift = 32 - std::countr_zero(m_slots.size());
  for (const Slot& slot : old) {
    if (slot.rowPlusOne == 0) continue;
    std::size_t i = Home(slot.hash);
    while (m_slots[i].rowPlusOne != 0) i = (i + 1) & m_mask;
    m_slots[i] = slot;
  }
}

}  // namespace zv
