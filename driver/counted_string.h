// Counted UTF-16 strings that the driver allocates with their buffer behind the header in one pool block,
// and the checks of their invariants. A string that breaks them is a fault of the driver: it stops the system.
#pragma once

#include "platform/nt/unicode_string.h"

constexpr ULONG ZV_STOP_COUNTED_STRING = 0x5A560001;

// Length 0, capacity `capacity` bytes; nullptr without memory.
PUNICODE_STRING AllocateCountedString(USHORT capacity, bool paged);
void FreeCountedString(PUNICODE_STRING string);

// Writes a NUL after the text; the string must have room for it.
void TerminateCountedString(PUNICODE_STRING string);
void CheckCountedString(PCUNICODE_STRING string);
// Same length and the same bytes.
bool EqualCountedStrings(PCUNICODE_STRING a, PCUNICODE_STRING b);

ULONG WideTextCharacters(PCWSTR text);
ULONG WideTextBytes(PCWSTR text);
