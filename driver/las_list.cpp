/*
 * Carves small allocations out of shared one-page blocks. A thread takes the current block out of
 * m_current by an exchange, which makes it the only one carving from it, and puts it back
 * afterwards. Reference counts decide when a block returns to the lookaside list.
 */
#include "driver/las_list.h"

#include "driver/trace_channel.h"
#include "platform/nt/interlocked.h"

template <class Pages>
void CLASList<Pages>::Initialize(ULONG tag) {
  Pages::Initialize(&m_list, tag);
  m_current = nullptr;
  m_initialized = true;
}

template <class Pages>
void CLASList<Pages>::Delete() {
  // All allocations must have been freed before, since a later Free would give its block to a
  // deleted list.
  if (!m_initialized) return;
  auto* current = static_cast<LAS_BLOCK_HEADER*>(InterlockedExchangePointer(&m_current, nullptr));
  if (current != nullptr) Release(current);
  Pages::Delete(&m_list);
  m_initialized = false;
}

template <class Pages>
void CLASList<Pages>::Release(LAS_BLOCK_HEADER* block) {
  if (InterlockedDecrement(&block->ReferenceCount) == 0) Pages::Give(&m_list, block);
}

template <class Pages>
PVOID CLASList<Pages>::Allocate(ULONG size) {
  // Rounded in 64 bits so that a size near 4 GiB cannot wrap to a small one.
  ULONGLONG rounded = (ULONGLONG(size) + 15) & ~ULONGLONG(15);
  if (!m_initialized || rounded == 0) return nullptr;  // 0 bytes would point past a full block

  for (;;) {
    auto* block = static_cast<LAS_BLOCK_HEADER*>(InterlockedExchangePointer(&m_current, nullptr));
    if (block == nullptr) break;
    // A request for 20 bytes is rounded to 32 and fits while Used is at most 4048.
    if (ULONGLONG(block->Used) + rounded <= LAS_BLOCK_ROOM) {
      PVOID allocation = reinterpret_cast<char*>(block) + LAS_HEADER_SIZE + block->Used;
      block->Used += static_cast<LONG>(rounded);
      // Counted before the block is published again; the reference for the current role stays with
      // it. If another thread has installed a block meanwhile, that role is lost and its reference
      // is released.
      InterlockedIncrement(&block->ReferenceCount);
      if (InterlockedCompareExchangePointer(&m_current, block, nullptr) != nullptr) Release(block);
      return allocation;
    }
    Release(block);  // full for this size: it stops being current
  }

  auto* block = static_cast<LAS_BLOCK_HEADER*>(Pages::Take(&m_list));
  if (block == nullptr) return nullptr;
  block->ReferenceCount = 1;
  block->Used = 0;
  // The single reference set above lets Release hand the unused block straight back.
  if (rounded > LAS_BLOCK_ROOM) {
    etrace.Write(TRACE_ERROR, Pages::kTooLarge, static_cast<ULONG>(rounded > 0xFFFFFFFFull ? 0xFFFFFFFFull : rounded));
    Release(block);
    return nullptr;
  }
  block->ReferenceCount = 2;  // the allocation and the current role
  block->Used = static_cast<LONG>(rounded);
  // When another block is already current, this one was never published, so a plain store can
  // lower the count to the allocation alone.
  if (InterlockedCompareExchangePointer(&m_current, block, nullptr) != nullptr) block->ReferenceCount = 1;
  return reinterpret_cast<char*>(block) + LAS_HEADER_SIZE;
}

template <class Pages>
void CLASList<Pages>::Free(PVOID allocation) {
  if (allocation == nullptr) return;
  auto address = reinterpret_cast<ULONG_PTR>(allocation);
  // Blocks begin on a page boundary, so clearing the low 12 bits of an address leads to the
  // header: offset 0x30 in a page becomes 0.
  Release(reinterpret_cast<LAS_BLOCK_HEADER*>(address & ~ULONG_PTR(LAS_BLOCK_SIZE - 1)));
}

template class CLASList<NonPagedLookaside>;
template class CLASList<PagedLookaside>;
