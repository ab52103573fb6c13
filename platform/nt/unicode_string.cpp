#include "platform/nt/unicode_string.h"

#include <cstring>

#include "platform/nt/pool.h"

namespace {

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
  USHORT n = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
  std::memmove(destination->Buffer, source->Buffer, n);
  destination->Length = n;
  if (n + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[n / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source->Length == 0) return STATUS_SUCCESS;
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

WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  // Simple case mappings of the scripts file names commonly use.
  if (c < 'a') return c;
  if (c <= 'z') return static_cast<WCHAR>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<WCHAR>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddLower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((oddLower && (c & 1)) || (evenLower && !(c & 1))) return static_cast<WCHAR>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? WCHAR(0x3A3) : static_cast<WCHAR>(c - 0x20);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<WCHAR>(c - 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<WCHAR>(c - 0x3F);
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 0x50);
  if (c >= 0x460 && c <= 0x481 && (c & 1)) return static_cast<WCHAR>(c - 1);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<WCHAR>(c - 0x20);
  return c;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  size_t na = a->Length / sizeof(WCHAR), nb = b->Length / sizeof(WCHAR);
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    WCHAR ca = a->Buffer[i], cb = b->Buffer[i];
    if (caseInsensitive) {
      ca = RtlUpcaseUnicodeChar(ca);
      cb = RtlUpcaseUnicodeChar(cb);
    }
    if (ca != cb) return static_cast<LONG>(ca) - static_cast<LONG>(cb);
  }
  return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive) {
  if (prefix->Length > string->Length) return FALSE;
  UNICODE_STRING head{prefix->Length, prefix->Length, string->Buffer};
  return RtlCompareUnicodeString(prefix, &head, caseInsensitive) == 0;
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  if (allocate) {
    USHORT size = static_cast<USHORT>(source->Length);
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
  if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, kStringTag);
  *string = {0, 0, nullptr};
}

namespace zvnt {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out += u'\xFFFD'; ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!ok) { out += u'\xFFFD'; ++i; continue; }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = RtlUpcaseUnicodeChar(c);
  return out;
}

}  // namespace zvnt
