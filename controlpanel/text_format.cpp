/*
 * Fills arguments into printf-style texts and numbered inserts, and escapes text for markup. Both
 * formatters read a conversion with ReadSpec and render it with Convert, which appends to the
 * output only when it succeeds. A failed attempt thus leaves no trace, and the caller can copy the
 * text as it stands or try another conversion. FormatPrintf uses up its arguments from left to
 * right, while FormatInserts picks them by number and may use one twice.
 */
#include "controlpanel/text_format.h"

#include <cstdio>

namespace zv {

namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Digits come out lowest first, so each goes in at the front: 26 in base 16 gives "a", then "1a".
// The loop body runs once even for 0, which yields "0".
std::string Digits(std::uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

// One conversion of an argument; false when the conversion is not one the formatter knows.
bool Convert(char16_t conversion, bool zeroPad, std::size_t width, int precision, const TextArgument& argument,
             std::u16string& out) {
  std::u16string text;
  if (conversion == u'f') {
    if (const auto* s = std::get_if<std::u16string>(&argument)) {
      text = *s;
      zeroPad = false;
    } else if (const auto* real = std::get_if<double>(&argument)) {
      // The largest double has 309 digits before the point; with sign, point and NUL that leaves
      // room for 40 decimals, and snprintf cuts what is longer.
      char digits[352];
      std::snprintf(digits, sizeof digits, "%.*f", precision < 0 ? 6 : precision, *real);
      text = Ascii(digits);
    } else {
      return false;
    }
  } else if (conversion == u's') {
    if (const auto* s = std::get_if<std::u16string>(&argument)) text = *s;
    else return false;
    zeroPad = false;
  } else if (conversion == u'd' || conversion == u'i' || conversion == u'u' || conversion == u'x' ||
             conversion == u'X') {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (const auto* i = std::get_if<std::int64_t>(&argument)) {
      negative = *i < 0;
      // Negated as unsigned, because the smallest int64 has no positive counterpart and negating
      // it as signed would overflow.
      magnitude = negative ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
    } else if (const auto* u = std::get_if<std::uint64_t>(&argument)) {
      magnitude = *u;
    } else {
      return false;
    }
    const bool hex = conversion == u'x' || conversion == u'X';
    text = Ascii(Digits(magnitude, hex ? 16 : 10, conversion == u'X'));
    if (negative) {
      // Zeros belong between sign and digits: -5 with width 4 becomes "005" and then "-005", so
      // the padding below adds nothing.
      if (zeroPad && text.size() + 1 < width) text.insert(0, width - 1 - text.size(), u'0');
      text.insert(text.begin(), u'-');
    }
  } else {
    return false;
  }
  if (text.size() < width) text.insert(0, width - text.size(), zeroPad ? u'0' : u' ');
  out += text;
  return true;
}

// Reads "[0][width][.precision]conversion" at `pos`; the position after it, or npos when it is no conversion.
std::size_t ReadSpec(std::u16string_view text, std::size_t pos, bool& zeroPad, std::size_t& width, int& precision,
                     char16_t& conversion) {
  zeroPad = false;
  width = 0;
  precision = -1;
  if (pos < text.size() && text[pos] == u'0') {
    zeroPad = true;
    ++pos;
  }
  // The limit stops reading after a width of 100 to 999. In "1000d" the last 0 is then taken as
  // the conversion, which Convert rejects, so a text cannot ask for huge padding.
  while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && width < 100) {
    width = width * 10 + static_cast<std::size_t>(text[pos] - u'0');
    ++pos;
  }
  if (pos < text.size() && text[pos] == u'.') {
    // A point without digits means precision 0, while -1 stands for no precision given.
    precision = 0;
    for (++pos; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && precision < 100; ++pos)
      precision = precision * 10 + (text[pos] - u'0');
  }
  if (pos >= text.size()) return std::u16string_view::npos;
  conversion = text[pos];
  return pos + 1;
}

}  // namespace

std::u16string FormatPrintf(std::u16string_view text, const std::vector<TextArgument>& arguments) {
  std::u16string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      out += u'%';
      i += 2;
      continue;
    }
    bool zeroPad = false;
    std::size_t width = 0;
    int precision = -1;
    char16_t conversion = 0;
    const std::size_t end = ReadSpec(text, i + 1, zeroPad, width, precision, conversion);
    if (end != std::u16string_view::npos && next < arguments.size() &&
        Convert(conversion, zeroPad, width, precision, arguments[next], out)) {
      ++next;
      i = end;
    } else {
      // Copies just the percent sign and goes on behind it, so an unknown conversion stays
      // readable and its argument is kept for the next one.
      out += text[i++];
    }
  }
  return out;
}

std::u16string FormatInserts(std::u16string_view text, const std::vector<TextArgument>& arguments) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    // One digit is read, so "%12" is insert 1 followed by a "2".
    const bool insert = text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9';
    const std::size_t index = insert ? static_cast<std::size_t>(text[i + 1] - u'1') : 0;
    if (!insert || index >= arguments.size()) {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 2;
    bool zeroPad = false;
    std::size_t width = 0;
    int precision = -1;
    char16_t conversion = u's';
    if (end < text.size() && text[end] == u'!') {
      const std::size_t close = text.find(u'!', end + 1);
      const std::size_t after = ReadSpec(text, end + 1, zeroPad, width, precision, conversion);
      // The conversion must end exactly at the closing mark. Otherwise the insert is filled as
      // plain text and the marks stay in the output.
      if (close != std::u16string_view::npos && after == close) end = close + 1;
      else conversion = u's', zeroPad = false, width = 0;
    }
    if (!Convert(conversion, zeroPad, width, precision, arguments[index], out)) {
      // The argument's type does not fit the conversion: integers print as decimal, while doubles
      // and texts go through "f", which shows a text unchanged.
      if (!Convert(u'd', zeroPad, width, -1, arguments[index], out) &&
          !Convert(u'f', false, 0, -1, arguments[index], out))
        Convert(u's', false, 0, -1, arguments[index], out);
    }
    i = end;
  }
  return out;
}

std::u16string EscapeMarkup(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zv
