/*
 * Converts between UTF-16 and UTF-8 by way of single code points: each direction decodes one from
 * its input, replaces or refuses it if broken, and passes it to AppendUtf8 or AppendUtf16. The
 * lenient and strict decoders share the loop in DecodeUtf8 and differ only in what a broken
 * sequence does.
 */
#include "platform/base/utf.h"

namespace zv {

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate, and checks neither; callers filter
// first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    // Twenty bits remain after the subtraction, ten for each half: U+1F600 leaves 0xF600, which
    // gives 0xD83D 0xDE00.
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  // A lower bound: every unit yields at least one byte, and non-ASCII text grows past it.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // The check of i + 1 keeps a high surrogate at the very end from reading past the text; it
    // then falls through to the replacement.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
}

namespace {

// Decodes UTF-8; a broken sequence becomes U+FFFD, or ends the decoding with false when strict.
bool DecodeUtf8(std::string_view text, std::u16string& out, bool strict) {
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      if (extra != 0) {  // a stray continuation byte or a sequence cut by the end
        if (strict) return false;
        AppendUtf16(out, kReplacement);
        ++i;
        continue;
      }
    }
    // The mask strips the length bits of the lead byte: 0xC3 leaves 3, and a following 0xA9 makes
    // it 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if (strict) return false;
      AppendUtf16(out, kReplacement);
      // Skips only the lead byte, so "\xC3z" still yields the z after its U+FFFD.
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  DecodeUtf8(text, out, false);
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text) {
  std::u16string out;
  if (!DecodeUtf8(text, out, true)) return std::nullopt;
  return out;
}

}  // namespace zv
