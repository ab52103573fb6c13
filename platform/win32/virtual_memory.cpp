/*
 * Gives out and takes back whole memory regions as private anonymous mappings. VirtualAlloc
 * records each mapping's size under its address in a table behind a mutex, and VirtualFree looks
 * the size up there to unmap the region. Only addresses in that table can be freed.
 */
#include "platform/win32/memory_api.h"

#include "platform/win32/error_codes.h"
#include "platform/win32/fault_injection.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

namespace {

// munmap needs the size that VirtualFree is not given.
struct Regions {
  std::mutex mutex;
  std::unordered_map<void*, SIZE_T> sizes;
};

// The table is never destroyed, so calls made while the program's static objects are torn down
// still find it.
Regions& TheRegions() {
  static Regions* regions = new Regions;
  return *regions;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  // The system chooses the address, and MEM_COMMIT must be given, alone or with MEM_RESERVE; a
  // reservation alone is refused.
  if (address != nullptr || size == 0 || !(allocationType & MEM_COMMIT) ||
      (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int prot = 0;
  switch (protect) {
    case PAGE_NOACCESS: prot = PROT_NONE; break;
    case PAGE_READONLY: prot = PROT_READ; break;
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  const auto fault = zv::win32::NextFault(zv::win32::FaultOp::Alloc);
  if (fault.fail) {
    SetLastError(fault.error);
    return nullptr;
  }
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Regions& r = TheRegions();
  std::lock_guard lock(r.mutex);
  r.sizes[p] = size;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  // A region is released only as a whole, so the size must be 0.
  if (freeType != MEM_RELEASE || size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SIZE_T length = 0;
  {
    Regions& r = TheRegions();
    std::lock_guard lock(r.mutex);
    auto it = r.sizes.find(address);
    if (it == r.sizes.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = it->second;
    // The entry goes before the memory does. After munmap another thread may be given the same
    // address, and erasing then would drop that thread's new entry.
    r.sizes.erase(it);
  }
  munmap(address, length);
  return TRUE;
}
