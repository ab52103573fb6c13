/*
 * Allocates, frees and checks counted strings whose header and text share one pool block, so a
 * single free releases both. Lengths and capacities are in bytes; a broken length stops the system
 * instead of being reported to the caller.
 */
#include "driver/counted_string.h"

#include <cstring>

#include "driver/driver_pool.h"
#include "platform/nt/bugcheck.h"

PUNICODE_STRING AllocateCountedString(USHORT capacity, bool paged) {
  auto* string = static_cast<PUNICODE_STRING>(ZvAllocatePool(sizeof(UNICODE_STRING) + capacity, paged));
  if (string == nullptr) return nullptr;
  // A capacity of 0 gets a null buffer, since no text bytes follow the header.
  RtlInitEmptyUnicodeString(string, capacity ? reinterpret_cast<PWSTR>(string + 1) : nullptr, capacity);
  return string;
}

void FreeCountedString(PUNICODE_STRING string) { ZvFreePool(string); }

void TerminateCountedString(PUNICODE_STRING string) {
  // The NUL is two bytes: an odd capacity one byte above the length has no room for it.
  if (ULONG(string->Length) + sizeof(WCHAR) > string->MaximumLength) {
    KeBugCheckEx(ZV_STOP_COUNTED_STRING, 1, reinterpret_cast<ULONG_PTR>(string), string->Length, string->MaximumLength);
  }
  string->Buffer[string->Length / sizeof(WCHAR)] = 0;
}

void CheckCountedString(PCUNICODE_STRING string) {
  if (string->Length > string->MaximumLength) {
    KeBugCheckEx(ZV_STOP_COUNTED_STRING, 2, reinterpret_cast<ULONG_PTR>(string), string->Length, string->MaximumLength);
  }
}

bool EqualCountedStrings(PCUNICODE_STRING a, PCUNICODE_STRING b) {
  // The zero-length test keeps memcmp away from null buffers; capacities play no part.
  return a->Length == b->Length && (a->Length == 0 || std::memcmp(a->Buffer, b->Buffer, a->Length) == 0);
}

ULONG WideTextCharacters(PCWSTR text) {
  ULONG n = 0;
  while (text[n] != 0) ++n;
  return n;
}

ULONG WideTextBytes(PCWSTR text) { return WideTextCharacters(text) * sizeof(WCHAR); }
