// Scrambling of cache-file contents: a fixed 512-byte XOR pad made from two seeds, applied by the byte's
// position in the cache file. It hides the contents from a casual look; it is no protection. Applying it twice
// restores the data.
#pragma once

#include "platform/nt/kernel_types.h"

constexpr ULONG SCRAMBLE_TABLE_SIZE = 512;

class CCacheBuffer;

// Fills the table from the two seeds (a zero seed counts as 1). The table lives in static storage: readers of
// an older table never see freed memory.
void BuildScrambleTable(ULONG firstSeed, ULONG secondSeed);
bool HasScrambleTable();
// Forgets the table (driver unload, tests).
void ResetScrambleTable();

// XORs n bytes at `data`, which lie at `position` in the cache file. False, with nothing changed, when there
// is no table.
bool ScrambleBytes(BYTE* data, ULONG n, ULONGLONG position);
// The device bytes of the buffer, n cut to its useful length.
bool ScrambleBuffer(CCacheBuffer* buffer, ULONG n);
