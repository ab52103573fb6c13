// Memory descriptor lists. In the model every buffer is addressable, so an MDL only describes a virtual range;
// probing still checks the range, and locking and mapping are tracked so that misuse shows.
#pragma once

#include "platform/nt/kernel_types.h"

struct IRP;

struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;
};
using PMDL = MDL*;

constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
constexpr CSHORT MDL_PARTIAL = 0x0010;
// The model's own mark: the MDL lists physical page frames behind it (pages allocated for an MDL, or a partial
// MDL of those) instead of describing an addressable virtual range.
constexpr CSHORT MDL_PAGE_FRAMES = 0x4000;

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// Room for the page frames of every page the range touches follows the MDL. With an IRP, the MDL becomes the IRP's MdlAddress, or joins its chain when `secondary`.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondary, BOOLEAN chargeQuota, IRP* irp);
// Undoes the MDL's mapping of page frames, if any, then frees it.
void IoFreeMdl(PMDL mdl);
// Raises STATUS_ACCESS_VIOLATION for a range that is not there: one that touches the first page, wraps around
// the address space, or (for a user-mode request) reaches into the system's half. The MDL stays unlocked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Maps an MDL of page frames on first use.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
// For an MDL of page frames the target takes the frames of the part; `virtualAddress` is counted from
// MmGetMdlVirtualAddress(source) as for any MDL.
void IoBuildPartialMdl(PMDL source, PMDL target, PVOID virtualAddress, ULONG length);

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

inline ULONG_PTR* MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<ULONG_PTR*>(mdl + 1); }
// Pages touched by `length` bytes from `virtualAddress`.
inline ULONG AddressAndSizeToSpanPages(const void* virtualAddress, SIZE_T length) {
  const auto offset = reinterpret_cast<ULONG_PTR>(virtualAddress) & (PAGE_SIZE - 1);
  return static_cast<ULONG>((offset + length + PAGE_SIZE - 1) / PAGE_SIZE);
}
