/*
 * Hands out free pages of managed RAM and lists their frame numbers behind a new MDL. Each range
 * has a `taken` flag per page, which allocation sets and freeing clears, both under the machine's
 * lock. The MDL comes back already marked as locked, but without an address until it is mapped. To
 * give the pages back, undo the mapping, call MmFreePagesFromMdl, then free the MDL itself.
 */
#include "platform/nt/page_allocation.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

namespace {

using zvnt::PhysicalMemory;

constexpr ULONG kMdlTag = zvnt::PoolTag("Mdl ");
// ByteCount is a 32-bit field, which limits one MDL. With 4 KiB pages that is 0xFFFFF000 / 0x1000,
// or 1048575 pages; one more would make the byte count wrap to 0.
constexpr ULONGLONG kMostPagesPerMdl = (ULONGLONG(0xFFFFFFFF) & ~ULONGLONG(PAGE_SIZE - 1)) / PAGE_SIZE;

// Gives the page's host memory back, which also zeroes it.
void Discard(const PhysicalMemory::Range& range, ULONGLONG page) {
  // The hole is punched in the range's file, so shared mappings of the page read zeros too. File
  // offsets count from the range's base, not from physical address 0.
  fallocate(range.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(page * PAGE_SIZE - range.base),
            PAGE_SIZE);
}

}  // namespace

PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                             SIZE_T totalBytes, MEMORY_CACHING_TYPE, ULONG flags) {
  zvnt::AssertIrqlAtMost(APC_LEVEL, "MmAllocatePagesForMdlEx");
  if (skipBytes.QuadPart != 0 || totalBytes == 0) return nullptr;
  const ULONGLONG wanted = std::min<ULONGLONG>((totalBytes + PAGE_SIZE - 1) / PAGE_SIZE, kMostPagesPerMdl);
  const auto low = static_cast<ULONGLONG>(lowAddress.QuadPart);
  const auto high = static_cast<ULONGLONG>(highAddress.QuadPart);

  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  // Held from choosing the pages until they are marked, so two allocations cannot pick the same
  // one.
  std::lock_guard<std::mutex> g(machine.Lock());
  std::vector<std::pair<PhysicalMemory::Range*, ULONGLONG>> pages;  // (range, page number)
  for (auto& [base, range] : machine.Ranges()) {
    if (range.kind != zvnt::PhysicalKind::ManagedRam) continue;
    for (ULONGLONG i = 0; i < range.taken.size() && pages.size() < wanted; ++i) {
      const ULONGLONG address = range.base + i * PAGE_SIZE;
      // `high` is inclusive and the page's last byte must not pass it: with 4 KiB pages, a limit
      // of 0xFFFFFF admits the page at 0xFFF000, while a limit of 0xFFF000 does not.
      if (range.taken[i] || address < low || address + PAGE_SIZE - 1 > high) continue;
      pages.emplace_back(&range, address / PAGE_SIZE);
    }
  }
  if (pages.empty() || ((flags & MM_ALLOCATE_FULLY_REQUIRED) && pages.size() < wanted)) return nullptr;

  const SIZE_T bytes = sizeof(MDL) + pages.size() * sizeof(PFN_NUMBER);
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, bytes, kMdlTag));
  if (mdl == nullptr) return nullptr;
  mdl->Next = nullptr;
  mdl->Size = static_cast<CSHORT>(std::min<SIZE_T>(bytes, 0x7FFF));
  mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_PAGE_FRAMES;
  mdl->Process = nullptr;
  mdl->MappedSystemVa = nullptr;
  mdl->StartVa = nullptr;
  mdl->ByteOffset = 0;
  mdl->ByteCount = static_cast<ULONG>(pages.size() * PAGE_SIZE);
  PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
  // Pages are marked only now, after the last step that can fail, so the early returns above have
  // nothing to undo.
  for (size_t i = 0; i < pages.size(); ++i) {
    auto& [range, page] = pages[i];
    range->taken[(page * PAGE_SIZE - range->base) / PAGE_SIZE] = true;
    if (!(flags & MM_DONT_ZERO_ALLOCATION)) Discard(*range, page);
    pfns[i] = static_cast<PFN_NUMBER>(page);
  }
  return mdl;
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes) {
  return MmAllocatePagesForMdlEx(lowAddress, highAddress, skipBytes, totalBytes, MmCached, 0);
}

void MmFreePagesFromMdl(PMDL mdl) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "MmFreePagesFromMdl");
  // A partial MDL merely borrows its source's frames, and a mapped one would leave an address
  // leading to pages that may be handed out again.
  if (!(mdl->MdlFlags & MDL_PAGE_FRAMES) || (mdl->MdlFlags & (MDL_PARTIAL | MDL_MAPPED_TO_SYSTEM_VA))) {
    KeBugCheckEx(0x4E /* PFN_LIST_CORRUPT: freeing pages this MDL does not own */, reinterpret_cast<ULONG_PTR>(mdl),
                 mdl->MdlFlags, 0, 0);
  }
  PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  const PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
  for (ULONG i = 0; i < mdl->ByteCount / PAGE_SIZE; ++i) {
    const ULONGLONG address = ULONGLONG(pfns[i]) * PAGE_SIZE;
    auto* range = const_cast<PhysicalMemory::Range*>(machine.RangeOf(address));
    const ULONGLONG index = (address - range->base) / PAGE_SIZE;
    if (!range->taken[index]) KeBugCheckEx(0x4E /* PFN_LIST_CORRUPT: page freed twice */, pfns[i], 0, 0, 0);
    range->taken[index] = false;
    Discard(*range, pfns[i]);
  }
  // With no bytes left, a second call on this MDL finds no pages to free.
  mdl->ByteCount = 0;
}
