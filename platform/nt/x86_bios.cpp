/*
 * Keeps one page-sized buffer that stands for real-mode memory at segment 0x2000 and serves the
 * memory map query through it. A caller takes the buffer, calls x86BiosCall repeatedly with ES:DI
 * pointing into it, reads each entry with x86BiosReadMemory and gives the buffer back. The buffer,
 * its taken flag and the map snapshot share one mutex. Between calls the query's position lives in
 * the caller's Ebx.
 */
#include "platform/nt/x86_bios.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/nt/firmware_memory_map.h"
#include "platform/nt/irql.h"

namespace {

constexpr USHORT kBufferSegment = 0x2000;
constexpr ULONG kBufferSize = PAGE_SIZE;
constexpr ULONG kEntrySize = 24;  // base, length, type, extended attributes
constexpr ULONG kShortEntrySize = 20;

struct Bios {
  std::mutex lock;
  bool bufferTaken = false;
  UCHAR buffer[kBufferSize] = {};
  std::vector<zvnt::FirmwareMemoryEntry> map;  // read when a query starts over (continuation 0)
};

Bios& State() {
  static auto* bios = new Bios;
  return *bios;
}

// Offset of [segment:offset, + size) inside the buffer, or -1.
long BufferOffset(USHORT segment, USHORT offset, ULONG size) {
  // Different segment and offset pairs can name the same byte: 0x1FFF:0x0010 is linear 0x20000, so
  // offset 0 here. The size is compared on its own first so that kBufferSize - size cannot wrap; a
  // 24-byte entry fits up to offset 4072.
  const long linear = long(segment) * 16 + offset - long(kBufferSegment) * 16;
  return linear >= 0 && size <= kBufferSize && ULONG(linear) <= kBufferSize - size ? linear : -1;
}

BOOLEAN QueryMemoryMap(Bios& bios, X86_BIOS_REGISTERS& r) {
  if (r.Edx != X86_BIOS_SMAP || r.Ecx < kShortEntrySize) return FALSE;
  // Room for 20 to 23 bytes gives the short form without extended attributes, 24 or more the long
  // one.
  const ULONG bytes = r.Ecx < kEntrySize ? kShortEntrySize : kEntrySize;
  const long at = BufferOffset(r.SegEs, static_cast<USHORT>(r.Edi), bytes);
  // The cast above keeps only the low 16 bits of Edi, so a larger value is refused here rather
  // than written at the wrapped offset.
  if (at < 0 || r.Edi > 0xFFFF) return FALSE;
  // Later continuations index this same snapshot; a failed read empties it so that they fail too.
  if (r.Ebx == 0 && !NT_SUCCESS(zvnt::ReadFirmwareMemoryMap(zvnt::FirmwareMemoryMapFolder(), bios.map))) {
    bios.map.clear();
    return FALSE;
  }
  if (r.Ebx >= bios.map.size()) return FALSE;
  const zvnt::FirmwareMemoryEntry& e = bios.map[r.Ebx];
  UCHAR entry[kEntrySize];
  const ULONG extended = 1;  // the entry is valid
  std::memcpy(entry, &e.Base, 8);
  std::memcpy(entry + 8, &e.Length, 8);
  std::memcpy(entry + 16, &e.Type, 4);
  std::memcpy(entry + 20, &extended, 4);
  std::memcpy(bios.buffer + at, entry, bytes);
  r.Eax = X86_BIOS_SMAP;
  r.Ecx = bytes;
  // With three entries Ebx goes from 0 to 1, 1 to 2, then 2 to 0, which tells the caller that the
  // map is complete.
  r.Ebx = r.Ebx + 1 < bios.map.size() ? r.Ebx + 1 : 0;
  return TRUE;
}

// Copies between the real-mode buffer and the caller's memory.
NTSTATUS Transfer(USHORT segment, USHORT offset, PVOID outside, ULONG size, bool intoBuffer) {
  Bios& bios = State();
  std::lock_guard<std::mutex> g(bios.lock);
  const long at = BufferOffset(segment, offset, size);
  if (at < 0) return STATUS_INVALID_PARAMETER;
  if (intoBuffer) {
    std::memcpy(bios.buffer + at, outside, size);
  } else {
    std::memcpy(outside, bios.buffer + at, size);
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS x86BiosAllocateBuffer(ULONG* size, USHORT* segment, USHORT* offset) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "x86BiosAllocateBuffer");
  Bios& bios = State();
  std::lock_guard<std::mutex> g(bios.lock);
  if (bios.bufferTaken || *size > kBufferSize) return STATUS_INSUFFICIENT_RESOURCES;
  bios.bufferTaken = true;
  *size = kBufferSize;
  *segment = kBufferSegment;
  *offset = 0;
  return STATUS_SUCCESS;
}

NTSTATUS x86BiosFreeBuffer(USHORT segment, USHORT offset) {
  Bios& bios = State();
  std::lock_guard<std::mutex> g(bios.lock);
  // Only the exact pair that was handed out frees the buffer, though other pairs reach the same
  // address.
  if (!bios.bufferTaken || segment != kBufferSegment || offset != 0) return STATUS_INVALID_PARAMETER;
  bios.bufferTaken = false;
  return STATUS_SUCCESS;
}

NTSTATUS x86BiosReadMemory(USHORT segment, USHORT offset, PVOID buffer, ULONG size) {
  return Transfer(segment, offset, buffer, size, false);
}

NTSTATUS x86BiosWriteMemory(USHORT segment, USHORT offset, PVOID buffer, ULONG size) {
  return Transfer(segment, offset, buffer, size, true);
}

BOOLEAN x86BiosCall(ULONG interrupt, PX86_BIOS_REGISTERS registers) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "x86BiosCall");
  if (interrupt != 0x15 || registers->Eax != 0xE820) return FALSE;
  Bios& bios = State();
  std::lock_guard<std::mutex> g(bios.lock);
  return QueryMemoryMap(bios, *registers);
}
