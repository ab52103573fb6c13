// The firmware's memory map as the real-mode memory query hands it out entry by entry, gathered into one block:
// a count, then (8 bytes from the start) the 24-byte entries. The five real-mode routines are bound at start-up
// when the system offers them.
#pragma once

#include <cstddef>

#include "platform/nt/x86_bios.h"

struct X86BiosRoutines {
  BOOLEAN (*Call)(ULONG interrupt, PX86_BIOS_REGISTERS registers);
  NTSTATUS (*AllocateBuffer)(ULONG* size, USHORT* segment, USHORT* offset);
  NTSTATUS (*FreeBuffer)(USHORT segment, USHORT offset);
  NTSTATUS (*ReadMemory)(USHORT segment, USHORT offset, PVOID buffer, ULONG size);
  NTSTATUS (*WriteMemory)(USHORT segment, USHORT offset, PVOID buffer, ULONG size);
};

constexpr ULONG BIOS_MEMORY_RAM = 1;

#pragma pack(push, 1)
struct BiosMemoryMapEntry {
  ULONGLONG Base;
  ULONGLONG Length;
  ULONG Type;
  ULONG ExtendedAttributes;
};
struct BiosMemoryMap {
  ULONG Count;
  ULONG Reserved;
  // Count entries follow.
};
#pragma pack(pop)

static_assert(sizeof(BiosMemoryMapEntry) == 24);
static_assert(offsetof(BiosMemoryMapEntry, Base) == 0);
static_assert(offsetof(BiosMemoryMapEntry, Length) == 8);
static_assert(offsetof(BiosMemoryMapEntry, Type) == 16);
static_assert(offsetof(BiosMemoryMapEntry, ExtendedAttributes) == 20);
static_assert(sizeof(BiosMemoryMap) == 8);

inline BiosMemoryMapEntry* BiosMemoryMapEntries(BiosMemoryMap* map) {
  return reinterpret_cast<BiosMemoryMapEntry*>(reinterpret_cast<UCHAR*>(map) + sizeof(BiosMemoryMap));
}

// *map: a non-paged block freed with ZvFreePool. STATUS_UNSUCCESSFUL when a call fails or does not answer
// "SMAP"; STATUS_INSUFFICIENT_RESOURCES without the real-mode buffer or memory for the entries.
NTSTATUS ReadBiosMemoryMap(const X86BiosRoutines& bios, BiosMemoryMap** map);
