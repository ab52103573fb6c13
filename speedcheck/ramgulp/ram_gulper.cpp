/*
 * Waits for the start event, takes memory block by block while enough stays available, and holds
 * it until the exit event.
 */
#include "speedcheck/ramgulp/ram_gulper.h"

#include <cstring>

namespace zv {

bool RoomForBlock(ULONGLONG availableMemory, SIZE_T blockSize) {
  // The first test keeps the unsigned subtraction from wrapping; an unreadable figure of 0 gives
  // false.
  return availableMemory > kGulpMemoryMargin && availableMemory - kGulpMemoryMargin >= blockSize;
}

std::vector<void*> GulpMemory(GulpSystem& system) {
  std::vector<void*> blocks;
  blocks.reserve(kGulpAttempts);
  // Failed attempts count too, so the loop ends even when memory stays short.
  for (DWORD attempt = 0; attempt < kGulpAttempts; ++attempt) {
    if (system.ExitSet()) break;
    void* block = RoomForBlock(system.AvailableMemory()) ? system.CommitBlock(kGulpBlockSize) : nullptr;
    if (!block) {
      system.PauseAfterFailure();
      continue;
    }
    // Writing to the pages makes them take physical memory, which committing alone does not.
    std::memset(block, 0, kGulpBlockSize);
    blocks.push_back(block);
  }
  return blocks;
}

int RunRamGulper(GulpSystem& system) {
  if (!system.WaitForStart()) return 0;
  const std::vector<void*> blocks = GulpMemory(system);
  system.WaitForExit();
  for (void* block : blocks) system.ReleaseBlock(block);
  return 0;
}

}  // namespace zv
