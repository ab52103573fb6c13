/*
 * Works on counted UTF-16 strings whose lengths are in bytes while their buffers are indexed in
 * 16-bit units, hence the divisions by the size of WCHAR. Initialising only points at the caller's
 * memory, while copying and appending write into the destination's existing buffer. A terminator
 * is added only where room is left, so readers must go by Length. Prefix and equality tests both
 * rest on the one comparison routine.
 */
#include "platform/nt/unicode_string.h"

#include "platform/base/upcase.h"
#include "platform/base/utf.h"

#include <cstring>

#include "platform/nt/pool.h"

namespace {

// Allocation and release must use the same tag, so RtlFreeUnicodeString is meant for buffers
// allocated here.
constexpr ULONG kStringTag = zvnt::PoolTag("Ustr");

size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) {
    *destination = {0, 0, nullptr};
    return;
  }
  size_t bytes = WideLength(source) * sizeof(WCHAR);
  // Keeps the length even and leaves room for the terminator in a 16-bit MaximumLength: 65,532 + 2
  // = 65,534. A text of 40,000 units is cut to 32,766 without an error.
  if (bytes > 0xFFFC) bytes = 0xFFFC;
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  destination->Buffer = const_cast<PWSTR>(source);
}

void RtlInitEmptyUnicodeString(PUNICODE_STRING destination, PWSTR buffer, USHORT bufferSize) {
  destination->Length = 0;
  destination->MaximumLength = bufferSize;
  destination->Buffer = buffer;
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source == nullptr) {
    destination->Length = 0;
    return;
  }
  // A source that is too long is cut to the capacity, and the caller can tell only from the
  // resulting Length.
  USHORT n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
  std::memmove(destination->Buffer, source->Buffer, n);
  destination->Length = n;
  // With a capacity of 16 bytes, a copy of 14 gets a terminator at index 7 and a copy of 16 gets
  // none.
  if (n + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source->Length == 0) return STATUS_SUCCESS;
  // The 16-bit lengths are added as int, so 40,000 + 30,000 gives 70,000 and cannot wrap round to
  // a small sum. On failure the destination is left unchanged.
  if (destination->Length + source->Length > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
  destination->Length = static_cast<USHORT>(destination->Length + source->Length);
  if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
    destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) return STATUS_SUCCESS;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  return RtlAppendUnicodeStringToString(destination, &s);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return zv::UpcaseUnit(c); }

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  size_t na = a->Length / sizeof(WCHAR), nb = b->Length / sizeof(WCHAR);
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    WCHAR ca = a->Buffer[i], cb = b->Buffer[i];
    if (caseInsensitive) {
      ca = RtlUpcaseUnicodeChar(ca);
      cb = RtlUpcaseUnicodeChar(cb);
    }
    // The first differing unit decides, by its numeric value after any upcasing, so the order is
    // that of code units and not of a language.
    if (ca != cb) return static_cast<LONG>(ca) - static_cast<LONG>(cb);
  }
  return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  // Upcasing replaces one unit with one unit, so strings of different length can never be equal
  // and need no comparison.
  return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive) {
  if (prefix->Length > string->Length) return FALSE;
  // Borrows the start of the string at the prefix's length instead of copying it, so the
  // comparison sees two strings of equal length.
  UNICODE_STRING head{prefix->Length, prefix->Length, string->Buffer};
  return RtlCompareUnicodeString(prefix, &head, caseInsensitive) == 0;
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  if (allocate) {
    USHORT size = static_cast<USHORT>(source->Length);
    // An empty source still gets 2 bytes, so success always gives a buffer to free, though
    // MaximumLength stays 0. The result has no terminator.
    destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, size ? size : 2, kStringTag));
    if (destination->Buffer == nullptr) return STATUS_NO_MEMORY;
    destination->MaximumLength = size;
  } else if (source->Length > destination->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  size_t n = source->Length / sizeof(WCHAR);
  for (size_t i = 0; i < n; ++i) destination->Buffer[i] = RtlUpcaseUnicodeChar(source->Buffer[i]);
  destination->Length = source->Length;
  return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  // The string is cleared afterwards, so a second call finds a null buffer and frees nothing.
  if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, kStringTag);
  *string = {0, 0, nullptr};
}

namespace zvnt {

std::string ToUtf8(std::u16string_view text) { return zv::Utf16ToUtf8(text); }

std::u16string FromUtf8(std::string_view text) { return zv::Utf8ToUtf16(text); }

std::u16string Upcase(std::u16string_view text) { return zv::Upcase(text); }

}  // namespace zvnt
