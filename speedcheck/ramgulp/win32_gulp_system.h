// The allocator's system: the speed check's named events, MemAvailable and committed memory.
#pragma once

#include "speedcheck/ramgulp/gulp_system.h"

namespace zv {

class Win32GulpSystem final : public GulpSystem {
 public:
  Win32GulpSystem();  // opens the exit event, then the start event
  ~Win32GulpSystem() override;
  Win32GulpSystem(const Win32GulpSystem&) = delete;
  Win32GulpSystem& operator=(const Win32GulpSystem&) = delete;

  bool WaitForStart() override;
  bool ExitSet() override;
  void WaitForExit() override;
  ULONGLONG AvailableMemory() override;
  void* CommitBlock(SIZE_T size) override;
  void ReleaseBlock(void* block) override;
  void PauseAfterFailure() override;

 private:
  HANDLE m_exit = nullptr;
  HANDLE m_start = nullptr;
};

}  // namespace zv
