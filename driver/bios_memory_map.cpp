/*
 * Collects the firmware's memory map by repeating interrupt 0x15, function 0xE820, through a
 * real-mode buffer. Each answer is copied to the end of a pool block that MakeRoom enlarges when
 * needed, while Ebx carries the position from one call to the next. The caller gets the block only
 * when the whole walk succeeds; otherwise it is freed and *result stays null.
 */
#include "driver/bios_memory_map.h"

#include <algorithm>
#include <cstring>

#include "driver/driver_pool.h"

namespace {

constexpr ULONG kGrowth = 256;

// Room for one more entry; false without memory (the old block then stays).
bool MakeRoom(BiosMemoryMap*& map, ULONG& capacity) {
  // The first block has 8 + 256 = 264 bytes: ten entries need 248, the eleventh needs 272 and
  // moves the map to 520 bytes.
  const ULONG needed = sizeof(BiosMemoryMap) + (map->Count + 1) * sizeof(BiosMemoryMapEntry);
  if (needed <= capacity) return true;
  auto* bigger = static_cast<BiosMemoryMap*>(ZvAllocatePool(capacity + kGrowth));
  if (bigger == nullptr) return false;
  std::memcpy(bigger, map, capacity);
  ZvFreePool(map);
  map = bigger;
  capacity += kGrowth;
  return true;
}

}  // namespace

NTSTATUS ReadBiosMemoryMap(const X86BiosRoutines& bios, BiosMemoryMap** result) {
  *result = nullptr;
  ULONG capacity = sizeof(BiosMemoryMap) + kGrowth;
  auto* map = static_cast<BiosMemoryMap*>(ZvAllocatePool(capacity));
  if (map == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(map, 0, capacity);

  ULONG size = sizeof(BiosMemoryMapEntry);
  USHORT segment = 0;
  USHORT offset = 0;
  if (!NT_SUCCESS(bios.AllocateBuffer(&size, &segment, &offset))) {
    ZvFreePool(map);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UCHAR zero[sizeof(BiosMemoryMapEntry)] = {};
  NTSTATUS status = bios.WriteMemory(segment, offset, zero, sizeof(zero));
  X86_BIOS_REGISTERS r{};
  while (NT_SUCCESS(status)) {
    // Set again on each pass because the call answers in these registers; Ebx is left as the
    // firmware returned it.
    r.Eax = 0xE820;
    r.Ecx = sizeof(BiosMemoryMapEntry);
    r.Edx = X86_BIOS_SMAP;
    r.SegEs = segment;
    r.Edi = offset;
    if (!bios.Call(0x15, &r) || r.Eax != X86_BIOS_SMAP) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    if (!MakeRoom(map, capacity)) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    BiosMemoryMapEntry* entry = BiosMemoryMapEntries(map) + map->Count;
    // An answer shorter than 24 bytes, such as 20, leaves ExtendedAttributes zero.
    std::memset(entry, 0, sizeof(*entry));
    status = bios.ReadMemory(segment, offset, entry, std::min<ULONG>(r.Ecx, sizeof(BiosMemoryMapEntry)));
    if (!NT_SUCCESS(status)) break;
    ++map->Count;
    if (r.Ebx == 0) break;
  }
  bios.FreeBuffer(segment, offset);
  if (!NT_SUCCESS(status)) {
    ZvFreePool(map);
    return status;
  }
  *result = map;
  return STATUS_SUCCESS;
}
