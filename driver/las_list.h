// Lookaside lists of one-page blocks that small short-lived objects share: each list keeps a current block and
// carves allocations (multiples of 16 bytes) out of it behind a 16-byte header {reference count, bytes used}.
// A block goes back to its list when its last allocation is freed and it is no longer current. Lock-free.
#pragma once

#include "platform/nt/lookaside.h"

constexpr ULONG LAS_BLOCK_SIZE = PAGE_SIZE;
constexpr ULONG LAS_HEADER_SIZE = 16;
constexpr ULONG LAS_BLOCK_ROOM = LAS_BLOCK_SIZE - LAS_HEADER_SIZE;  // 4080

struct LAS_BLOCK_HEADER {
  LONG ReferenceCount;  // allocations in the block, plus one while it is current
  LONG Used;            // bytes carved so far
  ULONG Reserved[2];
};
static_assert(sizeof(LAS_BLOCK_HEADER) == LAS_HEADER_SIZE);

struct NonPagedLookaside {
  using List = NPAGED_LOOKASIDE_LIST;
  static constexpr const char* kTooLarge =
      "CNonPagedLASList:Allocate: Temporary block size exceeds PAGE_SIZE (block size=%lu)\n";
  static void Initialize(List* l, ULONG tag) {
    ExInitializeNPagedLookasideList(l, nullptr, nullptr, 0, LAS_BLOCK_SIZE, tag, 0);
  }
  static void Delete(List* l) { ExDeleteNPagedLookasideList(l); }
  static PVOID Take(List* l) { return ExAllocateFromNPagedLookasideList(l); }
  static void Give(List* l, PVOID block) { ExFreeToNPagedLookasideList(l, block); }
};

struct PagedLookaside {
  using List = PAGED_LOOKASIDE_LIST;
  static constexpr const char* kTooLarge =
      "CPagedLASList:Allocate: Temporary block size exceeds PAGE_SIZE (block size=%lu)\n";
  static void Initialize(List* l, ULONG tag) {
    ExInitializePagedLookasideList(l, nullptr, nullptr, 0, LAS_BLOCK_SIZE, tag, 0);
  }
  static void Delete(List* l) { ExDeletePagedLookasideList(l); }
  static PVOID Take(List* l) { return ExAllocateFromPagedLookasideList(l); }
  static void Give(List* l, PVOID block) { ExFreeToPagedLookasideList(l, block); }
};

template <class Pages>
class CLASList {
 public:
  void Initialize(ULONG tag);
  // Releases the current block, then the list.
  void Delete();
  // nullptr when the list is not initialised, for 0 bytes, for more than 4080 bytes, or without memory.
  PVOID Allocate(ULONG size);
  void Free(PVOID allocation);
  const GENERAL_LOOKASIDE& Lookaside() const { return m_list.L; }

 private:
  void Release(LAS_BLOCK_HEADER* block);

  typename Pages::List m_list{};
  PVOID m_current = nullptr;
  bool m_initialized = false;
};

class CNonPagedLASList : public CLASList<NonPagedLookaside> {};
class CPagedLASList : public CLASList<PagedLookaside> {};

extern template class CLASList<NonPagedLookaside>;
extern template class CLASList<PagedLookaside>;
