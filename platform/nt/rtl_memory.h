// Memory helpers of the run-time library.
#pragma once

#include "platform/nt/kernel_types.h"

// Bytes from the start of `source` that hold `pattern` in every 32-bit word, up to the first word that does not;
// a tail of fewer than 4 bytes is not looked at. Every word is read from memory, so it serves for device memory.
SIZE_T RtlCompareMemoryUlong(const void* source, SIZE_T length, ULONG pattern);
