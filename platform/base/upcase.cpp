#include "platform/base/upcase.h"

namespace zv {

char16_t UpcaseUnit(char16_t c) {
  auto minus = [c](int d) { return static_cast<char16_t>(c - d); };
  if (c < 0x80) return c >= u'a' && c <= u'z' ? minus(0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(0x20);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs: upper case on the even unit, except in the two runs that start odd.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c % 2 ? minus(1) : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c : minus(1);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return minus(0x20);
  if (c >= 0x430 && c <= 0x44F) return minus(0x20);
  if (c >= 0x450 && c <= 0x45F) return minus(0x50);
  return c;
}

std::u16string Upcase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpcaseUnit(c);
  return out;
}

}  // namespace zv
