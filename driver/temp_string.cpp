/*
 * Takes header and characters as one block from a shared list and returns it on release, so the
 * list must outlive each string taken from it.
 */
#include "driver/temp_string.h"

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"

static_assert(sizeof(UNICODE_STRING) == 16);

CNonPagedTempUniStringAutoClean::~CNonPagedTempUniStringAutoClean() { Release(); }

void CNonPagedTempUniStringAutoClean::Release() {
  if (m_string != nullptr) g_Lists.TempStrings->Free(m_string);
  m_string = nullptr;
}

bool CNonPagedTempUniStringAutoClean::Allocate(USHORT capacity) {
  // A second Allocate drops the first string, even when it then fails.
  Release();
  PVOID memory = g_Lists.TempStrings != nullptr ? g_Lists.TempStrings->Allocate(sizeof(UNICODE_STRING) + capacity)
                                                : nullptr;
  if (memory == nullptr) {
    etrace.Write(TRACE_ERROR, "CNonPagedTempUniStringAutoClean:Allocate: Cannot allocate temp string buffer\n");
    return false;
  }
  m_string = static_cast<PUNICODE_STRING>(memory);
  // Capacity 520 takes 536 bytes, with the characters starting at byte 16.
  RtlInitEmptyUnicodeString(m_string, reinterpret_cast<PWSTR>(m_string + 1), capacity);
  return true;
}
