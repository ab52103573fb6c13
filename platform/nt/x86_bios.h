// The firmware's real-mode services as far as drivers reach them: one transfer buffer in low memory and the
// system memory map query (interrupt 15h, EAX = 0E820h), answered from the firmware memory map. Every other
// interrupt or function fails.
#pragma once

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

struct X86_BIOS_REGISTERS {
  ULONG Eax;
  ULONG Ecx;
  ULONG Edx;
  ULONG Ebx;
  ULONG Ebp;
  ULONG Esi;
  ULONG Edi;
  USHORT SegDs;
  USHORT SegEs;
};
using PX86_BIOS_REGISTERS = X86_BIOS_REGISTERS*;

// One buffer at a time; *size is raised to the buffer's size (4096). STATUS_INSUFFICIENT_RESOURCES while the
// buffer is taken or when more than it holds is asked.
NTSTATUS x86BiosAllocateBuffer(ULONG* size, USHORT* segment, USHORT* offset);
NTSTATUS x86BiosFreeBuffer(USHORT segment, USHORT offset);
// STATUS_INVALID_PARAMETER for a range outside the buffer.
NTSTATUS x86BiosReadMemory(USHORT segment, USHORT offset, PVOID buffer, ULONG size);
NTSTATUS x86BiosWriteMemory(USHORT segment, USHORT offset, PVOID buffer, ULONG size);
// FALSE when the call fails (the carry flag of the real service): an unknown function, registers the function
// does not accept, or a firmware map that cannot be read.
BOOLEAN x86BiosCall(ULONG interrupt, PX86_BIOS_REGISTERS registers);

constexpr ULONG X86_BIOS_SMAP = 0x534D4150;  // "SMAP"
