/*
 * Builds a pad from two seeds and XORs it over data by file position, so any piece of the file can
 * be treated alone. BuildScrambleTable must come first; without a table the data stays as it is.
 */
#include "driver/scramble_table.h"

#include <atomic>
#include <cstring>

#include "driver/cache_buffer.h"
#include "driver/scramble_multipliers.h"

namespace {

// Two slots: a rebuild fills the one not in use, then publishes it.
BYTE g_tables[2][SCRAMBLE_TABLE_SIZE];
std::atomic<const BYTE*> g_current{nullptr};

// The low 16 bits are the value and the high 16 the carry. From state 1, multiplier 36969 gives
// 36969.
ULONG Step(ULONG state, ULONG multiplier) { return multiplier * (state & 0xFFFF) + (state >> 16); }

}  // namespace

void BuildScrambleTable(ULONG firstSeed, ULONG secondSeed) {
  BYTE* table = g_current.load() == g_tables[0] ? g_tables[1] : g_tables[0];
  // A zero state would stay zero at every step.
  ULONG first = firstSeed != 0 ? firstSeed : 1;
  ULONG second = secondSeed != 0 ? secondSeed : 1;
  for (ULONG word = 0; word < SCRAMBLE_TABLE_SIZE / 4; ++word) {
    first = Step(first, SCRAMBLE_MULTIPLIER_FIRST);
    second = Step(second, SCRAMBLE_MULTIPLIER_SECOND);
    ULONG value = (first & 0xFFFF) << 16 | (second & 0xFFFF);
    for (int b = 0; b < 4; ++b) table[word * 4 + b] = static_cast<BYTE>(value >> (8 * b));  // little-endian words
  }
  // Published only when full, so readers do not pick up a half-built table.
  g_current.store(table);
}

bool HasScrambleTable() { return g_current.load() != nullptr; }

void ResetScrambleTable() { g_current.store(nullptr); }

bool ScrambleBytes(BYTE* data, ULONG n, ULONGLONG position) {
  const BYTE* table = g_current.load();
  if (table == nullptr) return false;
  // Position 1000 starts at pad byte 488 and wraps after 24 bytes.
  ULONG at = static_cast<ULONG>(position % SCRAMBLE_TABLE_SIZE);
  for (ULONG i = 0; i < n; ++i) {
    data[i] ^= table[at];
    at = (at + 1) % SCRAMBLE_TABLE_SIZE;
  }
  return true;
}

bool ScrambleBuffer(CCacheBuffer* buffer, ULONG n) {
  if (n > buffer->UsefulLength()) n = buffer->UsefulLength();
  return ScrambleBytes(buffer->DeviceBytes(), n, buffer->DeviceFilePosition());
}
