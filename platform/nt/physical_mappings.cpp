/*
 * Gives physical pages an address and takes it away again, for device memory and for MDLs of page
 * frames. Neighbouring pages inside one backed range use that range's standing view, where mapping
 * just raises a use count per page. Other sets of frames get a fresh address range, built under
 * the machine's lock and recorded in Mappings(). Unmapping and address translation first ask
 * whether the address lies in a view and otherwise search the record. An unmap that matches
 * neither stops the machine.
 */
#include "platform/nt/physical_mappings.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "platform/nt/bugcheck.h"

namespace {

using zvnt::PhysicalKind;
using zvnt::PhysicalMemory;

// Maps one run over addresses that MapFrames has already reserved; MAP_FIXED replaces whatever
// lies at `at`, so it must stay inside that reservation. Without a range behind the frames the run
// reads as 0xFF bytes and is then made read-only, so a write to it faults. With one, the range's
// file is mapped shared, and writes reach the same memory as its other mappings.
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

#if defined(__SANITIZE_ADDRESS__)
// Pages of a view that no mapping holds are poisoned, so the address checker stops a use after unmapping.
constexpr bool kCheckViewUse = true;
#else
constexpr bool kCheckViewUse = false;
#endif

// The range whose view holds `pages` pages from `firstFrame` on, when they are neighbours in one backed range.
const PhysicalMemory::Range* ViewRange(const PhysicalMemory& machine, PFN_NUMBER firstFrame, size_t pages) {
  const ULONGLONG physical = ULONGLONG(firstFrame) * PAGE_SIZE;
  const PhysicalMemory::Range* range = machine.FindRange(physical);
  // Subtracting the base first gives the end of the run as an offset into the range, so a run that
  // reaches exactly to the range's end still fits.
  if (range == nullptr || physical + pages * PAGE_SIZE - range->base > range->length) return nullptr;
  return range;
}

// The pages through the range's view: no system call, no lock (but in checking builds).
BYTE* UseView(PhysicalMemory& machine, const PhysicalMemory::Range* range, PFN_NUMBER firstFrame, size_t pages) {
  const ULONGLONG first = (ULONGLONG(firstFrame) * PAGE_SIZE - range->base) / PAGE_SIZE;
  BYTE* address = range->view + first * PAGE_SIZE;
  std::unique_lock<std::mutex> checking;
  if (kCheckViewUse) checking = std::unique_lock<std::mutex>(machine.ViewCheckLock());
  for (size_t i = 0; i < pages; ++i) {
    // The word holds the number of mappings of this page plus, in checking builds, the
    // kViewPoisoned bit. The bit and the poisoning of the page change together under
    // ViewCheckLock, so a page is readable again before its address is returned.
    std::atomic_ref<ULONG> uses(range->viewUses[first + i]);
    if (kCheckViewUse && (uses.load() & PhysicalMemory::kViewPoisoned)) {
      uses.fetch_and(~PhysicalMemory::kViewPoisoned);
      ASAN_UNPOISON_MEMORY_REGION(address + i * PAGE_SIZE, PAGE_SIZE);
    }
    uses.fetch_add(1, std::memory_order_relaxed);
  }
  machine.CountViewMappings(1);
  return address;
}

// Gives back a mapping made by UseView; false, with nothing changed, when it does not hold these pages.
bool LeaveView(PhysicalMemory& machine, const PhysicalMemory::Range* range, const BYTE* address, size_t pages) {
  const ULONGLONG first = static_cast<ULONGLONG>(address - range->view) / PAGE_SIZE;
  if (pages == 0 || (first + pages) * PAGE_SIZE > range->length) return false;
  std::unique_lock<std::mutex> checking;
  if (kCheckViewUse) checking = std::unique_lock<std::mutex>(machine.ViewCheckLock());
  // All pages are checked before the first count drops, which is what lets a refusal leave
  // everything as it was. The poison bit is masked out, since it is not part of the count.
  for (size_t i = 0; i < pages; ++i) {
    if ((std::atomic_ref<ULONG>(range->viewUses[first + i]).load() & ~PhysicalMemory::kViewPoisoned) == 0) return false;
  }
  for (size_t i = 0; i < pages; ++i) {
    std::atomic_ref<ULONG> uses(range->viewUses[first + i]);
    // fetch_sub returns the old value, so 1 means this was the page's last mapping.
    if (uses.fetch_sub(1, std::memory_order_relaxed) == 1 && kCheckViewUse) {
      uses.fetch_or(PhysicalMemory::kViewPoisoned);
      ASAN_POISON_MEMORY_REGION(range->view + (first + i) * PAGE_SIZE, PAGE_SIZE);
    }
  }
  machine.CountViewMappings(-1);
  return true;
}

// With the machine's lock held: a fresh address range over the frames, runs of neighbours mapped at once.
PVOID MapFrames(PhysicalMemory& machine, const std::vector<PFN_NUMBER>& frames) {
  const SIZE_T bytes = frames.size() * PAGE_SIZE;
  // Reserving the whole span first keeps the pages contiguous in address even when their frames
  // are scattered. Frames 5, 6, 9 become two runs: 5 and 6 at offset 0, then 9 two pages on.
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
      // Releasing the whole reservation also drops the runs already mapped into it.
      munmap(base, bytes);
      return nullptr;
    }
    i += n;
  }
  machine.Mappings()[reinterpret_cast<ULONG_PTR>(base)] = PhysicalMemory::Mapping{frames};
  return base;
}

// Undoes a mapping of `pages` pages at `address`, made through a view or as a fresh range; stops the machine when
// there is none.
void UnmapFrames(PhysicalMemory& machine, PVOID address, size_t pages, const char* what) {
  // Callers pass the address they were given, which may carry an offset into the page, while
  // mappings are recorded by their page-aligned start.
  const auto base = reinterpret_cast<ULONG_PTR>(address) & ~ULONG_PTR(PAGE_SIZE - 1);
  if (const PhysicalMemory::Range* range = machine.FindView(address)) {
    if (LeaveView(machine, range, reinterpret_cast<const BYTE*>(base), pages)) return;
  } else {
    std::lock_guard<std::mutex> g(machine.Lock());
    auto it = machine.Mappings().find(base);
    if (it != machine.Mappings().end()) {
      // The size comes from the recorded frames, so the whole mapping goes at once; `pages`
      // matters just for views.
      munmap(reinterpret_cast<void*>(base), it->second.frames.size() * PAGE_SIZE);
      machine.Mappings().erase(it);
      return;
    }
  }
  KeBugCheckEx(0x50 /* PAGE_FAULT_IN_NONPAGED_AREA: unmapping what is not mapped */, base,
               reinterpret_cast<ULONG_PTR>(what), 0, 0);
}

}  // namespace

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T bytes, MEMORY_CACHING_TYPE) {
  const auto start = static_cast<ULONGLONG>(physicalAddress.QuadPart);
  // The sum wraps when the range runs past the top of the 64-bit space, and such a request is
  // refused.
  if (bytes == 0 || start + bytes < start) return nullptr;
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::vector<PFN_NUMBER> frames;
  // The last page is found from the last byte. With 4 KiB pages, 4 bytes from 0x1FFE end at
  // 0x2001, so pages 1 and 2 are mapped and the result points 0xFFE bytes into the first.
  for (ULONGLONG page = start / PAGE_SIZE; page <= (start + bytes - 1) / PAGE_SIZE; ++page) {
    const PhysicalMemory::Range* range = machine.FindRange(page * PAGE_SIZE);
    if (range != nullptr && range->kind == PhysicalKind::ManagedRam) return nullptr;
    frames.push_back(static_cast<PFN_NUMBER>(page));
  }
  // Counting waits for a second pass, so a request refused for touching managed RAM counts
  // nothing.
  for (PFN_NUMBER frame : frames) {
    const PhysicalMemory::Range* range = machine.FindRange(ULONGLONG(frame) * PAGE_SIZE);
    machine.CountIoSpacePage(range == nullptr ? PhysicalKind::Absent : range->kind);
  }
  PVOID base;
  if (const PhysicalMemory::Range* range = ViewRange(machine, frames[0], frames.size())) {
    base = UseView(machine, range, frames[0], frames.size());
  } else {
    std::lock_guard<std::mutex> g(machine.Lock());
    base = MapFrames(machine, frames);
  }
  return base == nullptr ? nullptr : static_cast<char*>(base) + (start & (PAGE_SIZE - 1));
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T bytes) {
  // `bytes` must be the size given to MmMapIoSpace: together with the offset kept in the address
  // it yields the same number of pages.
  UnmapFrames(zvnt::CurrentPhysicalMemory(), baseAddress, AddressAndSizeToSpanPages(baseAddress, bytes),
              "MmUnmapIoSpace");
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG bugCheckOnFailure,
                                   ULONG) {
  if (!(mdl->MdlFlags & MDL_PAGE_FRAMES)) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
  }
  // The MDL has room for one mapped address, so a second mapping would lose the first and leave it
  // impossible to undo through the MDL.
  if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
    KeBugCheckEx(0x41 /* mapping an MDL twice */, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
  }
  // The offset alone stands in for the address, since the number of pages depends on nothing else.
  const ULONG pages = AddressAndSizeToSpanPages(reinterpret_cast<PVOID>(ULONG_PTR(mdl->ByteOffset)), mdl->ByteCount);
  const ULONG_PTR* pfns = MmGetMdlPfnArray(mdl);
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  // Counts how far the frames run on from the first; the view serves only if that covers them all.
  // An MDL of zero bytes has 0 pages, which never equals the starting 1, so it goes to MapFrames,
  // where mmap refuses an empty length and the mapping fails.
  ULONG neighbours = 1;
  while (neighbours < pages && pfns[neighbours] == pfns[0] + neighbours) ++neighbours;
  const PhysicalMemory::Range* range = neighbours == pages ? ViewRange(machine, pfns[0], pages) : nullptr;
  PVOID base;
  if (range != nullptr) {
    base = UseView(machine, range, pfns[0], pages);
  } else {
    std::vector<PFN_NUMBER> frames(pfns, pfns + pages);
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
  // An ordinary MDL was given its own address as the mapping, so there is nothing to undo but the
  // flag and the recorded address.
  if (mdl->MdlFlags & MDL_PAGE_FRAMES) {
    const ULONG pages = AddressAndSizeToSpanPages(reinterpret_cast<PVOID>(ULONG_PTR(mdl->ByteOffset)), mdl->ByteCount);
    UnmapFrames(zvnt::CurrentPhysicalMemory(), baseAddress, pages, "MmUnmapLockedPages");
  }
  mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = nullptr;
}

// Translates a mapped address back to its physical one; a result of 0 also stands for an address
// that no mapping holds.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  PHYSICAL_ADDRESS result{};
  const auto address = reinterpret_cast<ULONG_PTR>(baseAddress);
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  if (const PhysicalMemory::Range* range = machine.FindView(baseAddress)) {
    const ULONGLONG offset = static_cast<ULONGLONG>(static_cast<const BYTE*>(baseAddress) - range->view);
    const ULONG uses = std::atomic_ref<ULONG>(range->viewUses[offset / PAGE_SIZE]).load();
    // An address inside a view counts as mapped only while its page is in use, even though the
    // view itself stays in place.
    if ((uses & ~PhysicalMemory::kViewPoisoned) != 0) result.QuadPart = static_cast<LONGLONG>(range->base + offset);
    return result;
  }
  std::lock_guard<std::mutex> g(machine.Lock());
  // Finds the first mapping that starts above the address, then steps back to the one at or below
  // it. With 4 KiB pages and three frames mapped at 0x10000, address 0x11234 gives page 1 and
  // offset 0x234, while 0x13000 gives page 3, past the end, and so 0.
  auto it = machine.Mappings().upper_bound(address);
  if (it == machine.Mappings().begin()) return result;
  --it;
  const ULONG_PTR page = (address - it->first) / PAGE_SIZE;
  if (page >= it->second.frames.size()) return result;
  result.QuadPart = static_cast<LONGLONG>(ULONGLONG(it->second.frames[page]) * PAGE_SIZE + (address & (PAGE_SIZE - 1)));
  return result;
}
