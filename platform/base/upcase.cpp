/*
 * Maps one UTF-16 unit at a time through range checks in rising order, and applies that to whole
 * strings. One unit in gives one unit out, so a string keeps its length and surrogates pass
 * through unchanged.
 */
#include "platform/base/upcase.h"

namespace zv {

char16_t UpcaseUnit(char16_t c) {
  // Simple case mappings of the scripts file names commonly use.
  if (c < 'a') return c;
  if (c <= 'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Capitals and small letters alternate here, but the parity flips between runs: odd U+0101
    // gives U+0100, even U+013A gives U+0139.
    bool oddLower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((oddLower && (c & 1)) || (evenLower && !(c & 1))) return static_cast<char16_t>(c - 1);
    return c;
  }
  // Final sigma shares the capital of U+03C3; subtracting 0x20 would give the unassigned U+03A2.
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? char16_t(0x3A3) : static_cast<char16_t>(c - 0x20);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0x460 && c <= 0x481 && (c & 1)) return static_cast<char16_t>(c - 1);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpcaseUnit(c);
  return out;
}

}  // namespace zv
