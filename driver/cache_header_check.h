// Looks at the first bytes of a cache file as user mode reads or writes them through the filter, to tell a
// scrambled file from a plain one.
#pragma once

#include "platform/nt/kernel_types.h"

// A whole current-version header with the right signature and CF_ENCRYPTED set.
bool HeaderLooksValid(const BYTE* buffer, ULONG length);
// A whole header with CF_ENCRYPTED set.
bool NeedHeaderTransformation(const BYTE* buffer, ULONG length);
// Clears CF_ENCRYPTED when the buffer holds a whole header.
void ClearHeaderScrambleFlag(BYTE* buffer, ULONG length);
