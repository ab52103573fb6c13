/*
 * Creates the driver's lookaside lists in pool memory and publishes them through g_Lists. Creation
 * stops at the first failure and then runs the normal deletion, which skips empty slots, so both
 * paths share one cleanup.
 */
#include "driver/lookaside_lists.h"

#include <new>

#include "driver/driver_pool.h"

CDriverLists g_Lists;

namespace {

// The slot is filled only after Initialize, so a non-null slot holds a list that Unmake can
// delete.
template <class List>
bool Make(List** slot, const char (&tag)[5]) {
  void* memory = ZvAllocatePool(sizeof(List));
  if (memory == nullptr) return false;
  auto* list = new (memory) List();
  list->Initialize(zvnt::PoolTag(tag));
  *slot = list;
  return true;
}

template <class List>
void Unmake(List** slot) {
  if (*slot == nullptr) return;
  (*slot)->Delete();
  (*slot)->~List();
  // The object was built by placement new in pool memory, so its destructor and the pool release
  // are separate steps.
  ZvFreePool(*slot);
  *slot = nullptr;
}

}  // namespace

NTSTATUS CreateLookasideLists() {
  // The null slots set here let DeleteLookasideLists run after a partial creation.
  g_Lists = CDriverLists{};
  bool made = Make(&g_Lists.WorkItems, "zvwc") && Make(&g_Lists.CacheMessages, "zvcm") &&
              Make(&g_Lists.JournalMessages, "zvje") && Make(&g_Lists.ReadContexts, "zvci") &&
              Make(&g_Lists.IoAccounting, "zvpc") && Make(&g_Lists.CreateContexts, "zvcc") &&
              Make(&g_Lists.RequestPackets, "zvip") && Make(&g_Lists.TempStrings, "zvtb") &&
              Make(&g_Lists.MemCacheTransfers, "zvcc") && Make(&g_Lists.FileInformation, "zvfi");
  if (made) return STATUS_SUCCESS;
  DeleteLookasideLists();
  return STATUS_INSUFFICIENT_RESOURCES;
}

void DeleteLookasideLists() {
  Unmake(&g_Lists.WorkItems);
  Unmake(&g_Lists.CacheMessages);
  Unmake(&g_Lists.JournalMessages);
  Unmake(&g_Lists.ReadContexts);
  Unmake(&g_Lists.IoAccounting);
  Unmake(&g_Lists.CreateContexts);
  Unmake(&g_Lists.RequestPackets);
  Unmake(&g_Lists.TempStrings);
  Unmake(&g_Lists.MemCacheTransfers);
  Unmake(&g_Lists.FileInformation);
}
