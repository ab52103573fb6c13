/*
 * Carries out the allocator's steps with Win32 calls: two named events, opened here but not
 * created, give the start and the exit, and blocks come from VirtualAlloc. WaitForStart must
 * succeed before the exit methods are used, since it alone among the waits checks that both
 * handles are open.
 */
#include "speedcheck/ramgulp/win32_gulp_system.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/memory_api.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

namespace zv {

Win32GulpSystem::Win32GulpSystem()
    : m_exit(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ram_gulper_exit")),
      m_start(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ram_gulper_start")) {}

Win32GulpSystem::~Win32GulpSystem() {
  if (m_start) CloseHandle(m_start);
  if (m_exit) CloseHandle(m_exit);
}

bool Win32GulpSystem::WaitForStart() {
  // Started without the speed check: nothing to wait for, nothing to take.
  if (!m_exit || !m_start) return false;
  return WaitForSingleObject(m_start, INFINITE) == WAIT_OBJECT_0;
}

// Polls without blocking; only a manual-reset event stays set for the later WaitForExit.
bool Win32GulpSystem::ExitSet() { return WaitForSingleObject(m_exit, 0) == WAIT_OBJECT_0; }

void Win32GulpSystem::WaitForExit() { WaitForSingleObject(m_exit, INFINITE); }

ULONGLONG Win32GulpSystem::AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // A failed query reads as no memory, so no block is taken.
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

void* Win32GulpSystem::CommitBlock(SIZE_T size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and requires a size of 0.
void Win32GulpSystem::ReleaseBlock(void* block) { VirtualFree(block, 0, MEM_RELEASE); }

void Win32GulpSystem::PauseAfterFailure() { Sleep(100); }

}  // namespace zv
