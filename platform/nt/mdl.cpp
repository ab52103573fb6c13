/*
 * Builds and tracks descriptors of memory ranges, with flags recording whether a range is locked,
 * mapped, from nonpaged pool or part of another. For an ordinary MDL, locking and mapping change
 * just the flags and a recorded address; one marked MDL_PAGE_FRAMES goes to the physical mapping
 * routines for a real mapping. The usual path is allocate, probe and lock, get the system address,
 * unlock, free. Locking twice, unlocking what is not locked or mapping unlocked pages stops the
 * machine.
 */
#include "platform/nt/mdl.h"

#include "platform/nt/bugcheck.h"
#include "platform/nt/irp.h"
#include "platform/nt/physical_mappings.h"
#include "platform/nt/pool.h"
#include "platform/nt/raise_status.h"

namespace {
constexpr ULONG kMdlTag = zvnt::PoolTag("Mdl ");
constexpr ULONG_PTR kHighestUserAddress = 0x00007FFFFFFEFFFFull;

void Describe(PMDL mdl, PVOID virtualAddress, ULONG length) {
  auto va = reinterpret_cast<ULONG_PTR>(virtualAddress);
  mdl->StartVa = reinterpret_cast<PVOID>(va & ~ULONG_PTR(PAGE_SIZE - 1));
  mdl->ByteOffset = static_cast<ULONG>(va & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
}
}  // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondary, BOOLEAN, IRP* irp) {
  // With 4 KiB pages, 0x20 bytes from 0x1FF0 touch two of them: (0xFF0 + 0x20 + 0xFFF) / 0x1000 is
  // 2. The frame array itself is left unfilled here.
  const SIZE_T bytes = sizeof(MDL) + AddressAndSizeToSpanPages(virtualAddress, length) * sizeof(ULONG_PTR);
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, bytes, kMdlTag));
  if (mdl == nullptr) return nullptr;
  mdl->Next = nullptr;
  mdl->Size = static_cast<CSHORT>(bytes < 0x7FFF ? bytes : 0x7FFF);
  mdl->MdlFlags = 0;
  mdl->Process = nullptr;
  mdl->MappedSystemVa = nullptr;
  Describe(mdl, virtualAddress, length);
  if (irp != nullptr) {
    if (!secondary) {
      irp->MdlAddress = mdl;
    } else {
      // `last` points at the link to fill, so an empty chain is no special case: the MDL then
      // lands in MdlAddress itself.
      PMDL* last = &irp->MdlAddress;
      while (*last != nullptr) last = &(*last)->Next;
      *last = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  if ((mdl->MdlFlags & MDL_PAGE_FRAMES) && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
    MmUnmapLockedPages(mdl->MappedSystemVa, mdl);
  }
  ExFreePoolWithTag(mdl, kMdlTag);
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION) {
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) KeBugCheckEx(0x76 /* PROCESS_HAS_LOCKED_PAGES */, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
  if (mdl->ByteCount > 0) {
    auto start = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    // This is the last byte, not one past it, so a range ending at the very top of the address
    // space does not look wrapped. The check for a zero count keeps the subtraction from
    // underflowing.
    ULONG_PTR last = start + (mdl->ByteCount - 1);
    if (start < PAGE_SIZE || last < start || (mode == UserMode && last > kHighestUserAddress)) {
      ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    }
  }
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) KeBugCheckEx(0x76 /* PROCESS_HAS_LOCKED_PAGES */, reinterpret_cast<ULONG_PTR>(mdl), 1, 0, 0);
  mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
  mdl->MappedSystemVa = nullptr;
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  if (mdl->MdlFlags & MDL_PAGE_FRAMES) {
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
  }
  // A partial MDL passes without a lock flag of its own, since IoBuildPartialMdl does not copy the
  // source's.
  if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_PARTIAL))) {
    KeBugCheckEx(0x41 /* MUST_SUCCEED_POOL_EMPTY: mapping unlocked pages */, reinterpret_cast<ULONG_PTR>(mdl), 0, 0, 0);
  }
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

void IoBuildPartialMdl(PMDL source, PMDL target, PVOID virtualAddress, ULONG length) {
  auto start = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(source));
  auto va = reinterpret_cast<ULONG_PTR>(virtualAddress);
  if (va < start || va + length > start + source->ByteCount) {
    KeBugCheckEx(0x6F /* partial MDL outside its source */, reinterpret_cast<ULONG_PTR>(source), va, length, 0);
  }
  Describe(target, virtualAddress, length);
  if (source->MdlFlags & MDL_PAGE_FRAMES) {
    // Frames are counted from the source's page-aligned start. With 4 KiB pages, a StartVa of
    // 0x10000 and 0x1000 bytes from 0x12010, firstPage is 2 and pages is 2, so source frames 2 and
    // 3 are copied. The target needs room for them, as IoAllocateMdl gives for the same address
    // and length.
    const ULONG_PTR firstPage = (va - reinterpret_cast<ULONG_PTR>(source->StartVa)) / PAGE_SIZE;
    const ULONG pages = AddressAndSizeToSpanPages(virtualAddress, length);
    for (ULONG i = 0; i < pages; ++i) MmGetMdlPfnArray(target)[i] = MmGetMdlPfnArray(source)[firstPage + i];
    target->MdlFlags = MDL_PARTIAL | MDL_PAGE_FRAMES;
    target->MappedSystemVa = nullptr;
    return;
  }
  // A part of nonpaged pool has its system address at once; another part gets one on the first
  // call to MmGetSystemAddressForMdlSafe.
  target->MdlFlags = MDL_PARTIAL | (source->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL);
  target->MappedSystemVa = (target->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) ? virtualAddress : nullptr;
}
