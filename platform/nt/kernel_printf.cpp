/*
 * Formats text into a fixed buffer. RtlStringCbVPrintfA walks the format once, parses each
 * directive into a Spec and size modifiers, fetches an argument of the matching width and hands it
 * to PutNumber, PutNarrow or PutWide. All text goes through one Output, which drops what does not
 * fit and remembers the cut, so the helpers need no length checks and the final status comes from
 * that one flag.
 */
#include "platform/nt/kernel_printf.h"

#include <cstring>

#include "platform/nt/unicode_string.h"

namespace {

class Output {
 public:
  // One byte is kept back for the NUL, so capacity must be at least 1; the caller rejects 0.
  Output(char* dest, SIZE_T capacity) : m_dest(dest), m_room(capacity - 1) {}

  void Put(char c) {
    if (m_used < m_room) m_dest[m_used++] = c;
    else m_cut = true;
  }
  // Puts a whole multi-byte sequence or nothing, so that a cut never splits a character.
  void PutSequence(const char* s, size_t n) {
    // With 2 bytes left, a 3-byte sequence is dropped whole, and the room shrinks to what is used
    // so that a later one-byte character cannot slip in after the gap.
    if (m_used + n > m_room) {
      m_cut = true;
      m_room = m_used;  // nothing after a cut
      return;
    }
    std::memcpy(m_dest + m_used, s, n);
    m_used += n;
  }
  void Finish() { m_dest[m_used] = 0; }
  bool Cut() const { return m_cut; }

 private:
  char* m_dest;
  SIZE_T m_room;
  SIZE_T m_used = 0;
  bool m_cut = false;
};

struct Spec {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = 0;
  // -1 means no precision was given, unlike 0, which cuts a string to nothing.
  int precision = -1;
};

void Pad(Output& out, int n, char c) {
  for (int i = 0; i < n; ++i) out.Put(c);
}

void PutNumber(Output& out, const Spec& spec, ULONGLONG magnitude, bool negative, unsigned base, bool upper,
               const char* prefix) {
  // Enough for the longest case, a 64-bit value in octal, which takes 22 digits.
  char digits[32];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are printed backwards below. The loop runs at least once, so
  // zero prints as "0".
  do {
    digits[n++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  int precisionZeros = spec.precision > n ? spec.precision - n : 0;
  char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  int prefixLen = static_cast<int>(std::strlen(prefix));
  // For -5 under "%8.3d": 1 digit, 2 precision zeros and a sign make a body of 4, so 4 spaces
  // precede "-005".
  int body = n + precisionZeros + (sign ? 1 : 0) + prefixLen;
  int fill = spec.width > body ? spec.width - body : 0;
  // Left alignment or a precision overrides the zero flag. Zero fill goes after sign and prefix:
  // "%05d" of -42 gives "-0042".
  bool zeroFill = spec.zero && !spec.left && spec.precision < 0;
  if (!spec.left && !zeroFill) Pad(out, fill, ' ');
  if (sign) out.Put(sign);
  for (int i = 0; i < prefixLen; ++i) out.Put(prefix[i]);
  if (zeroFill) Pad(out, fill, '0');
  Pad(out, precisionZeros, '0');
  while (n > 0) out.Put(digits[--n]);
  if (spec.left) Pad(out, fill, ' ');
}

void PutNarrow(Output& out, const Spec& spec, const char* s, size_t len) {
  if (spec.precision >= 0 && len > static_cast<size_t>(spec.precision)) len = static_cast<size_t>(spec.precision);
  int fill = spec.width > static_cast<int>(len) ? spec.width - static_cast<int>(len) : 0;
  if (!spec.left) Pad(out, fill, ' ');
  for (size_t i = 0; i < len; ++i) out.Put(s[i]);
  if (spec.left) Pad(out, fill, ' ');
}

void PutWide(Output& out, const Spec& spec, const WCHAR* s, size_t units) {
  // Precision and width count UTF-16 units, not output bytes. A single "é" at width 3 gets 2
  // spaces although it takes 2 bytes.
  if (spec.precision >= 0 && units > static_cast<size_t>(spec.precision)) units = static_cast<size_t>(spec.precision);
  std::string utf8 = zvnt::ToUtf8(std::u16string_view(s, units));
  int fill = spec.width > static_cast<int>(units) ? spec.width - static_cast<int>(units) : 0;
  if (!spec.left) Pad(out, fill, ' ');
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells the sequence length: 0xC3 masked with 0xE0 is 0xC0, hence 2 bytes.
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    out.PutSequence(utf8.data() + i, n);
    i += n;
  }
  if (spec.left) Pad(out, fill, ' ');
}

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

NTSTATUS RtlStringCbVPrintfA(char* dest, SIZE_T cbDest, const char* format, va_list args) {
  if (dest == nullptr || cbDest == 0) return STATUS_INVALID_PARAMETER;
  Output out(dest, cbDest);
  va_list ap;
  // Working on a copy leaves the caller's args where it was.
  va_copy(ap, args);
  for (const char* f = format; *f != 0; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    ++f;
    if (*f == '%') {
      out.Put('%');
      continue;
    }
    Spec spec;
    // Flags may come in any order. A 0 met here is a flag, while one after another digit belongs
    // to the width, as in "%10d".
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '0') spec.zero = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else if (*f == '#') spec.alt = true;
      else break;
    }
    if (*f == '*') {
      spec.width = va_arg(ap, int);
      // A negative width argument means left alignment: -8 acts like "-" with width 8.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') spec.width = spec.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      spec.precision = 0;
      if (*f == '*') {
        // A negative argument stays negative, which the helpers treat as no precision.
        spec.precision = va_arg(ap, int);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') spec.precision = spec.precision * 10 + (*f++ - '0');
      }
    }
    int bits = 32;
    bool wide = false;
    // Longer modifiers are tested before their prefixes, or "I64" would be taken as "I". A single
    // "l" sets both meanings: 32 bits for numbers, wide for strings.
    if (f[0] == 'I' && f[1] == '6' && f[2] == '4') { bits = 64; f += 3; }
    else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') { bits = 32; f += 3; }
    else if (f[0] == 'I') { bits = 8 * sizeof(void*); ++f; }
    else if (f[0] == 'l' && f[1] == 'l') { bits = 64; f += 2; }
    else if (f[0] == 'l') { bits = 32; wide = true; ++f; }
    else if (f[0] == 'h') { bits = 16; ++f; }
    else if (f[0] == 'w') { wide = true; ++f; }
    char conv = *f;
    // A format that ends inside a directive prints nothing for it.
    if (conv == 0) break;
    switch (conv) {
      case 'd':
      case 'i': {
        LONGLONG v = bits == 64 ? va_arg(ap, LONGLONG) : static_cast<LONGLONG>(va_arg(ap, int));
        // Variadic arguments arrive promoted to int, so a 16-bit value is read as int and then
        // narrowed.
        if (bits == 16) v = static_cast<SHORT>(v);
        // Negating in unsigned arithmetic gives the lowest LONGLONG its magnitude of 2^63 without
        // overflow.
        ULONGLONG mag = v < 0 ? ULONGLONG(0) - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
        PutNumber(out, spec, mag, v < 0, 10, false, "");
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        ULONGLONG v = bits == 64 ? va_arg(ap, ULONGLONG) : static_cast<ULONGLONG>(va_arg(ap, unsigned));
        if (bits == 16) v &= 0xFFFF;
        unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        const char* prefix = (spec.alt && v != 0 && base == 16) ? (conv == 'X' ? "0X" : "0x") : "";
        PutNumber(out, spec, v, false, base, conv == 'X', prefix);
        break;
      }
      case 'p': {
        // A fresh Spec, so flags and width written in the format have no effect on pointers.
        Spec p;
        p.width = static_cast<int>(2 * sizeof(void*));
        p.zero = true;
        PutNumber(out, p, reinterpret_cast<ULONG_PTR>(va_arg(ap, void*)), false, 16, true, "");
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        PutNarrow(out, spec, &c, 1);
        break;
      }
      case 's':
      case 'S': {
        // "%s" and "%wS" take narrow text, "%S" and "%ws" wide text.
        bool asWide = (conv == 's') == wide;
        if (asWide) {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          if (s == nullptr) PutNarrow(out, spec, "(null)", 6);
          else PutWide(out, spec, s, WideLength(s));
        } else {
          const char* s = va_arg(ap, const char*);
          if (s == nullptr) s = "(null)";
          PutNarrow(out, spec, s, std::strlen(s));
        }
        break;
      }
      case 'Z': {
        if (wide) {
          auto* s = va_arg(ap, const UNICODE_STRING*);
          if (s == nullptr || s->Buffer == nullptr) PutNarrow(out, spec, "(null)", 6);
          else PutWide(out, spec, s->Buffer, s->Length / sizeof(WCHAR));
        } else {
          auto* s = va_arg(ap, const ANSI_STRING*);
          if (s == nullptr || s->Buffer == nullptr) PutNarrow(out, spec, "(null)", 6);
          else PutNarrow(out, spec, s->Buffer, s->Length);
        }
        break;
      }
      // An unknown conversion is echoed without its flags and width, and takes no argument of its
      // own, so the next directive reads the one that follows.
      default:
        out.Put('%');
        out.Put(conv);
        break;
    }
  }
  va_end(ap);
  out.Finish();
  return out.Cut() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(char* dest, SIZE_T cbDest, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  NTSTATUS status = RtlStringCbVPrintfA(dest, cbDest, format, ap);
  va_end(ap);
  return status;
}
