#include "platform/nt/physical_mappings.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/nt/bugcheck.h"

namespace {

using zvnt::PhysicalKind;
using zvnt::PhysicalMemory;

void* MapRun(void* at, const PhysicalMemory::Range* range, ULONGLONG physical, SIZE_T bytes) {
  if (range == nullptr) {
    void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    std::memset(p, 0xFF, bytes);
    return mprotect(p, bytes, PROT_READ) == 0 ? p : nullptr;
  }
  void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, range->fd,
                 static_cast<off_t>(physical - range->base));
  return p == MAP_FAILED ? nullptr : p;
}

// With the machine's lock held: a fresh address range over the frames, runs of neighbours mapped at once.
PVOID MapFrames(PhysicalMemory& machine, const std::vector<PFN_NUMBER>& frames) {
  const SIZE_T bytes = frames.size() * PAGE_SIZE;
  void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  size_t i = 0;
  while (i < frames.size()) {
    const ULONGLONG physical = ULONGLONG(frames[i]) * PAGE_SIZE;
    const PhysicalMemory::Range* range = machine.RangeOf(physical);
    size_t n = 1;
    while (i + n < frames.size() && frames[i + n] == frames[i] + n &&
           machine.RangeOf(ULONGLONG(frames[i + n]) * PAGE_SIZE) == range) {
      ++n;
    }
    if (MapRun(static_cast<char*>(base) + i * PAGE_SIZE, range, physical, n * PAGE_SIZE) == nullptr) {
      munmap(base, bytes);
      return nullptr;
    }
    i += n;
  }
  machine.Mappings()[reinterpret_cast<ULONG_PTR>(base)] = PhysicalMemory::Mapping{frames};
  return base;
}

void UnmapFrames(PhysicalMemory& machine, PVOID address, const char* what) {
  const auto base = reinterpret_cast<ULONG_PTR>(address) & ~ULONG_PTR(PAGE_SIZE - 1);
  auto it = machine.Mappings().find(base);
  if (it == machine.Mappings().end()) {
    KeBugCheckEx(0x50 /* PAGE_FAULT_IN_NONPAGED_AREA: unmapping what is not mapped */, base,
                 reinterpret_cast<ULONG_PTR>(what), 0, 0);
  }
  munmap(reinterpret_cast<void*>(base), it->second.frames.size() * PAGE_SIZE);
  machine.Mappings().erase(it);
}

}  // namespace

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T bytes, MEMORY_CACHING_TYPE) {
  const auto start = static_cast<ULONGLONG>(physicalAddress.QuadPart);
  if (bytes == 0 || start + bytes < start) return nullptr;
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  std::vector<PFN_NUMBER> frames;
  for (ULONGLONG page = start / PAGE_SIZE; page <= (start + bytes - 1) / PAGE_SIZE; ++page) {
    const PhysicalMemory::Range* range = machine.RangeOf(page * PAGE_SIZE);
    if (range != nullptr && range->kind == PhysicalKind::ManagedRam) return nullptr;
    frames.push_back(static_cast<PFN_NUMBER>(page));
  }
  for (PFN_NUMBER frame : frames) {
    const PhysicalMemory::Range* range = machine.RangeOf(ULONGLONG(frame) * PAGE_SIZE);
    machine.CountIoSpacePage(range == nullptr ? PhysicalKind::Absent : range->kind);
  }
  PVOID base = MapFrames(machine, frames);
  return base == nullptr ? nullptr : static_cast<char*>(base) + (start & (PAGE_SIZE - 1));
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T) {
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  UnmapFrames(machine, baseAddress, "MmUnmapIoSpace");
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG bugCheckOnFailure,
                                   ULONG) {
  if (!(mdl->MdlFlags & MDL_PAGE_FRAMES)) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
  }
  if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
    KeBugCheckEx(0x41 /* mapping an MDL twice */, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
  }
  const ULONG pages = AddressAndSizeToSpanPages(reinterpret_cast<PVOID>(ULONG_PTR(mdl->ByteOffset)), mdl->ByteCount);
  const ULONG_PTR* pfns = MmGetMdlPfnArray(mdl);
  std::vector<PFN_NUMBER> frames(pfns, pfns + pages);
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  PVOID base;
  {
    std::lock_guard<std::mutex> g(machine.Lock());
    base = MapFrames(machine, frames);
  }
  if (base == nullptr) {
    if (bugCheckOnFailure) KeBugCheckEx(0x7D /* INSTALL_MORE_MEMORY */, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
    return nullptr;
  }
  mdl->MappedSystemVa = static_cast<char*>(base) + mdl->ByteOffset;
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  if (mdl->MdlFlags & MDL_PAGE_FRAMES) {
    PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
    std::lock_guard<std::mutex> g(machine.Lock());
    UnmapFrames(machine, baseAddress, "MmUnmapLockedPages");
  }
  mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = nullptr;
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  PHYSICAL_ADDRESS result{};
  const auto address = reinterpret_cast<ULONG_PTR>(baseAddress);
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  auto it = machine.Mappings().upper_bound(address);
  if (it == machine.Mappings().begin()) return result;
  --it;
  const ULONG_PTR page = (address - it->first) / PAGE_SIZE;
  if (page >= it->second.frames.size()) return result;
  result.QuadPart = static_cast<LONGLONG>(ULONGLONG(it->second.frames[page]) * PAGE_SIZE + (address & (PAGE_SIZE - 1)));
  return result;
}
