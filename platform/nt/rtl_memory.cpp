/*
 * Compares whole words from the start; with length 10 it looks at two and returns at most 8.
 */
#include "platform/nt/rtl_memory.h"

SIZE_T RtlCompareMemoryUlong(const void* source, SIZE_T length, ULONG pattern) {
  const auto* words = static_cast<const volatile ULONG*>(source);
  SIZE_T matched = 0;
  for (; matched + sizeof(ULONG) <= length; matched += sizeof(ULONG)) {
    if (words[matched / sizeof(ULONG)] != pattern) break;
  }
  return matched;
}
