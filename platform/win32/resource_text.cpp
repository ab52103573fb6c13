/*
 * Turns resource text into a table of strings and an optional version, or into nothing at all.
 * ParseResourceText checks the encoding, cuts the text into lines and demands the magic line
 * first; ParseLine then picks the parser by keyword. A failure at any level travels up as false or
 * nullopt, and the partly filled table is dropped.
 */
#include "platform/win32/resource_text.h"

#include "platform/base/utf.h"

#include <limits>

namespace zv::win32 {

namespace {

constexpr std::string_view kMagic = "ZVRES 1";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kMaxStringUnits = 65535;

// A decimal number without sign or leading zeros, at most `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view digits, std::uint32_t max) {
  // Ten digits are enough for any 32-bit number and cannot overflow the 64-bit sum, so the range
  // check can wait until the end. "0" passes, "007" does not.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::array<WORD, 4>> ParseVersion(std::string_view text) {
  std::array<WORD, 4> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dot = text.find('.');
    const bool last = i + 1 == parts.size();
    // A dot must follow each part but the last. "1.2.3" fails at the third part, where the dot is
    // missing, and "1.2.3.4.5" at the fourth, where one is left over.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = ParseNumber(text.substr(0, dot), std::numeric_limits<WORD>::max());
    if (!part) return std::nullopt;
    parts[i] = static_cast<WORD>(*part);
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return parts;
}

// The text of a string entry with its escapes undone; nullopt for raw controls and unknown escapes.
std::optional<std::string> Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      out += raw[i];
      continue;
    }
    // The escape takes a second character; a backslash that ends the text has none and is refused.
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

bool ParseString(std::string_view rest, ResourceTable& table) {
  // Only the first space separates, so further spaces belong to the text.
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  const auto id = ParseNumber(rest.substr(0, space), std::numeric_limits<std::uint16_t>::max());
  const auto utf8 = Unescape(rest.substr(space + 1));
  if (!id || !utf8) return false;
  auto text = Utf8ToUtf16Strict(*utf8);
  // The limit counts UTF-16 units after the escapes are undone, so \n counts as one.
  if (!text || text->size() > kMaxStringUnits) return false;
  // emplace keeps the first entry and reports false for an id already present, which makes a
  // duplicate an error.
  return table.strings.emplace(static_cast<std::uint16_t>(*id), std::move(*text)).second;
}

bool ParseLine(std::string_view line, ResourceTable& table) {
  if (line.empty() || line[0] == '#') return true;
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view keyword = line.substr(0, space);
  const std::string_view rest = line.substr(space + 1);
  if (keyword == "string") return ParseString(rest, table);
  if (keyword == "version") {
    if (table.version) return false;
    table.version = ParseVersion(rest);
    return table.version.has_value();
  }
  return false;
}

}  // namespace

std::optional<ResourceTable> ParseResourceText(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // The result is discarded: this checks the whole text, so that bad UTF-8 in a comment also
  // refuses the file.
  if (!Utf8ToUtf16Strict(text)) return std::nullopt;
  ResourceTable table;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A line feed at the very end leaves no text, so it starts no further line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kMagic) return std::nullopt;
      first = false;
      continue;
    }
    if (!ParseLine(line, table)) return std::nullopt;
  }
  // Still set only when there was no line at all, as with an empty text or a lone BOM.
  if (first) return std::nullopt;
  return table;
}

}  // namespace zv::win32
