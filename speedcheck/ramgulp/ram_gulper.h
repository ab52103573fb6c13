// The memory allocator the speed check starts to push other data out of memory before a timed start: it
// takes what memory it may, holds it until told to stop, then gives it back.
#pragma once

#include "speedcheck/ramgulp/gulp_system.h"

#include <vector>

namespace zv {

constexpr DWORD kGulpAttempts = 3024;
constexpr SIZE_T kGulpBlockSize = 1024 * 1024;
// Linux overcommits: a commit never fails, the OOM killer comes instead. A block is taken only while this
// much available memory stays behind it.
constexpr ULONGLONG kGulpMemoryMargin = 256ULL * 1024 * 1024;

// Whether one more block of that size leaves the margin of available memory.
bool RoomForBlock(ULONGLONG availableMemory, SIZE_T blockSize = kGulpBlockSize);

// Up to kGulpAttempts blocks, each filled with zeros so that its pages are really taken, until the exit
// event is seen; a refused or failed block pauses and counts as an attempt.
std::vector<void*> GulpMemory(GulpSystem& system);

// The whole run: start, allocate, hold until exit, release. The exit code.
int RunRamGulper(GulpSystem& system);

}  // namespace zv
