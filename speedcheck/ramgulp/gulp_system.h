// What the memory allocator needs of the system: its two events, the memory figure and the blocks.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

class GulpSystem {
 public:
  virtual ~GulpSystem() = default;
  // Without a time limit; false when the events could not be opened.
  virtual bool WaitForStart() = 0;
  // A zero-time check of the exit event.
  virtual bool ExitSet() = 0;
  // Without a time limit.
  virtual void WaitForExit() = 0;
  // Available physical memory in bytes; 0 when it cannot be read.
  virtual ULONGLONG AvailableMemory() = 0;
  // A committed read-write block, or nullptr.
  virtual void* CommitBlock(SIZE_T size) = 0;
  virtual void ReleaseBlock(void* block) = 0;
  virtual void PauseAfterFailure() = 0;
};

}  // namespace zv
