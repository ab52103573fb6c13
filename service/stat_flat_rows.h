// Rows held in memory by a key, for the journal ingest: the rows live in the slots of an open-addressing table,
// so that most lookups touch one slot, and a row costs no allocation of its own. A row moves when its table
// grows: a pointer to a row is good until the next Add to the same table.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Linear probing, at most three quarters full.
template <typename Entry>
class FlatSlots {
 public:
  template <typename HasKey>
  Entry* Find(std::uint32_t hash, const HasKey& hasKey) {
    if (m_slots.empty()) return nullptr;
    for (std::size_t i = Home(hash);; i = (i + 1) & m_mask) {
      Slot& slot = m_slots[i];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && hasKey(slot.entry)) return &slot.entry;
    }
  }
  // The key must not be in the table yet.
  Entry* Insert(std::uint32_t hash, const Entry& entry) {
    if ((m_count + 1) * 4 > m_slots.size() * 3) Grow();
    Slot& slot = FreeSlot(hash);
    slot = Slot{entry, hash, true};
    ++m_count;
    return &slot.entry;
  }
  void Clear() {
    m_slots = {};
    m_mask = 0;
    m_shift = 32;
    m_count = 0;
  }

 private:
  struct Slot {
    Entry entry{};
    std::uint32_t hash = 0;
    bool used = false;
  };
  // Fibonacci hashing: the top bits of the product depend on every bit of the hash.
  std::size_t Home(std::uint32_t hash) const { return static_cast<std::uint32_t>(hash * 0x9E3779B9u) >> m_shift; }
  Slot& FreeSlot(std::uint32_t hash) {
    std::size_t i = Home(hash);
    while (m_slots[i].used) i = (i + 1) & m_mask;
    return m_slots[i];
  }
  void Grow() {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? 64 : m_slots.size() * 2));
    m_mask = m_slots.size() - 1;
    m_shift = 32 - std::countr_zero(m_slots.size());
    for (Slot& slot : old)
      if (slot.used) FreeSlot(slot.hash) = std::move(slot);
  }

  std::vector<Slot> m_slots;
  std::size_t m_mask = 0;
  int m_shift = 32;
  std::size_t m_count = 0;
};

// Rows by an integer key.
template <typename Row>
class FlatRowsByNumber {
 public:
  Row* Find(std::uint64_t key) {
    Entry* entry = m_slots.Find(Hash(key), [&](const Entry& e) { return e.key == key; });
    return entry ? &entry->row : nullptr;
  }
  // The first row of a key stays; a later one is not added.
  Row* Add(std::uint64_t key, const Row& row) {
    if (Row* known = Find(key)) return known;
    return &m_slots.Insert(Hash(key), Entry{key, row})->row;
  }
  void Clear() { m_slots.Clear(); }

 private:
  struct Entry {
    std::uint64_t key;
    Row row;
  };
  static std::uint32_t Hash(std::uint64_t key) { return static_cast<std::uint32_t>(key * 0x9E3779B97F4A7C15ull >> 32); }

  FlatSlots<Entry> m_slots;
};

// Rows by a number and a text, the texts kept one after the other in a single buffer.
template <typename Row>
class FlatRowsByText {
 public:
  Row* Find(std::int32_t number, std::string_view text) {
    Entry* entry = m_slots.Find(Hash(number, text), [&](const Entry& e) { return Has(e, number, text); });
    return entry ? &entry->row : nullptr;
  }
  // The first row of a key stays; a later one is not added.
  Row* Add(std::int32_t number, std::string_view text, const Row& row) {
    const std::uint32_t hash = Hash(number, text);
    if (Entry* known = m_slots.Find(hash, [&](const Entry& e) { return Has(e, number, text); })) return &known->row;
    const std::size_t offset = m_texts.size();
    m_texts.append(text);
    return &m_slots.Insert(hash, Entry{number, offset, text.size(), row})->row;
  }
  void Clear() {
    m_slots.Clear();
    m_texts.clear();
  }

 private:
  struct Entry {
    std::int32_t number;
    std::size_t textOffset;
    std::size_t textSize;
    Row row;
  };
  bool Has(const Entry& entry, std::int32_t number, std::string_view text) const {
    return entry.number == number && std::string_view(m_texts).substr(entry.textOffset, entry.textSize) == text;
  }
  static std::uint32_t Hash(std::int32_t number, std::string_view text) {
    const std::uint64_t mixed =
        (std::hash<std::string_view>{}(text) ^ static_cast<std::uint32_t>(number)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(mixed >> 32);
  }

  FlatSlots<Entry> m_slots;
  std::string m_texts;
};

}  // namespace zv
