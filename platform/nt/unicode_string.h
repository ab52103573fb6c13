// Counted UTF-16 strings and the Rtl routines the driver uses on them. Lengths are in bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

// A counted string over a literal: RTL_CONSTANT_STRING(u"\\Device\\X").
#define RTL_CONSTANT_STRING(s) \
  UNICODE_STRING { static_cast<USHORT>(sizeof(s) - sizeof(WCHAR)), static_cast<USHORT>(sizeof(s)), const_cast<PWSTR>(s) }

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitEmptyUnicodeString(PUNICODE_STRING destination, PWSTR buffer, USHORT bufferSize);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR c);
// With allocate, the destination's buffer comes from paged pool and is freed with RtlFreeUnicodeString.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
void RtlFreeUnicodeString(PUNICODE_STRING string);

namespace zvnt {

// Conversions at the POSIX boundary. Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
inline std::u16string_view View(const UNICODE_STRING& s) { return {s.Buffer, s.Length / sizeof(WCHAR)}; }
std::u16string Upcase(std::u16string_view text);

}  // namespace zvnt
