// Rows held in memory by a key, for the journal ingest: one probe of an open-addressing table finds most keys,
// and a row costs no allocation of its own. Rows never move once added, so a pointer to one stays good until
// Clear, however many rows come after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Row numbers by a 32-bit hash of their key; the caller holds the rows and tells whether a row has the key.
class FlatRowIndex {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  template <typename HasKey>
  std::uint32_t Find(std::uint32_t hash, const HasKey& hasKey) const {
    if (m_slots.empty()) return kNone;
    for (std::size_t i = Home(hash);; i = (i + 1) & m_mask) {
      const Slot& slot = m_slots[i];
      if (slot.rowPlusOne == 0) return kNone;
      if (slot.hash == hash && hasKey(slot.rowPlusOne - 1)) return slot.rowPlusOne - 1;
    }
  }
  // The key must not be in the index yet.
  void Insert(std::uint32_t hash, std::uint32_t row);
  void Clear();

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t rowPlusOne = 0;  // 0: empty
  };
  // Fibonacci hashing: the top bits of the product depend on every bit of the hash.
  std::size_t Home(std::uint32_t hash) const { return (hash * 0x9E3779B9u) >> m_shift; }
  void Grow();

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
    const std::uint32_t row = m_index.Find(Hash(key), [&](std::uint32_t at) { return m_rows[at].key == key; });
    return row == FlatRowIndex::kNone ? nullptr : &m_rows[row].row;
  }
  // The first row of a key stays; a later one is not added.
  Row* Add(std::uint64_t key, const Row& row) {
    if (Row* known = Find(key)) return known;
    m_index.Insert(Hash(key), static_cast<std::uint32_t>(m_rows.size()));
    return &m_rows.emplace_back(Entry{key, row}).row;
  }
  void Clear() {
    m_index.Clear();
    m_rows.clear();
  }

 private:
  struct Entry {
    std::uint64_t key;
    Row row;
  };
  static std::uint32_t Hash(std::uint64_t key) {
    const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(mixed >> 32);
  }

  FlatRowIndex m_index;
  std::deque<Entry> m_rows;
};

// Rows by a number and a text, the texts kept one after the other in a single buffer.
template <typename Row>
class FlatRowsByText {
 public:
  Row* Find(std::int32_t number, std::string_view text) {
    const std::uint32_t row = m_index.Find(Hash(number, text), [&](std::uint32_t at) { return Has(at, number, text); });
    return row == FlatRowIndex::kNone ? nullptr : &m_rows[row].row;
  }
  // The first row of a key stays; a later one is not added.
  Row* Add(std::int32_t number, std::string_view text, const Row& row) {
    const std::uint32_t hash = Hash(number, text);
    const std::uint32_t known = m_index.Find(hash, [&](std::uint32_t at) { return Has(at, number, text); });
    if (known != FlatRowIndex::kNone) return &m_rows[known].row;
    m_index.Insert(hash, static_cast<std::uint32_t>(m_rows.size()));
    const std::size_t offset = m_texts.size();
    m_texts.append(text);
    return &m_rows.emplace_back(Entry{number, offset, text.size(), row}).row;
  }
  void Clear() {
    m_index.Clear();
    m_rows.clear();
    m_texts.clear();
  }

 private:
  struct Entry {
    std::int32_t number;
    std::size_t textOffset;
    std::size_t textSize;
    Row row;
  };
  bool Has(std::uint32_t at, std::int32_t number, std::string_view text) const {
    const Entry& entry = m_rows[at];
    return entry.number == number && std::string_view(m_texts).substr(entry.textOffset, entry.textSize) == text;
  }
  static std::uint32_t Hash(std::int32_t number, std::string_view text) {
    const std::uint64_t mixed =
        (std::hash<std::string_view>{}(text) ^ static_cast<std::uint32_t>(number)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(mixed >> 32);
  }

  FlatRowIndex m_index;
  std::deque<Entry> m_rows;
  std::string m_texts;
};

}  // namespace zv
