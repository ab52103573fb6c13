// The kernel's bounded printf into 8-bit text, with the Windows meaning of its formats: no size modifier and
// "l" are 32 bits, "ll" and "I64" are 64 bits, "I" is pointer-sized, "h" is 16 bits; "%ws", "%ls" and "%S"
// take UTF-16 text (written out as UTF-8), "%wZ" a UNICODE_STRING; "%p" prints the pointer as upper-case hex
// of the full pointer width. Flags "-", "0", "+", " ", "#", a width and a precision (or "*") are honoured.
#pragma once

#include <cstdarg>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

// Writes at most cbDest - 1 bytes and always a NUL; STATUS_BUFFER_OVERFLOW when the text was cut.
NTSTATUS RtlStringCbVPrintfA(char* dest, SIZE_T cbDest, const char* format, va_list args);
NTSTATUS RtlStringCbPrintfA(char* dest, SIZE_T cbDest, const char* format, ...);
