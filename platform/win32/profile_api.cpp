/*
 * Looks up single values in INI files. Both calls read the whole file anew, decode it to UTF-16
 * and let FindValue scan it line by line, so a changed file is seen at the next call. The outcome
 * is left in the last error; a missing section or key is reported as ERROR_FILE_NOT_FOUND, just
 * like a missing file.
 */
#include "platform/win32/profile_api.h"

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/win32/whole_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// INI files of the programs are a few kilobytes.
constexpr size_t kMaxProfileBytes = 4u << 20;

// The bytes FF FE select little-endian UTF-16, where an odd last byte is dropped; all else is read
// as UTF-8, with or without its byte order mark.
std::u16string DecodeProfile(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
  }
  std::string_view utf8(bytes);
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return zv::Utf8ToUtf16(utf8);
}

// The carriage return counts as blank because lines are split at the line feed alone.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns the first match in the first section of that name. Both names are compared without
// regard to case.
std::optional<std::u16string> FindValue(std::u16string_view text, std::u16string_view section,
                                        std::u16string_view key) {
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = text.find(u'\n');
    const std::u16string_view line = Trim(text.substr(0, end));
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    // A semicolon starts a comment only at the beginning of a line; after a value it is part of
    // the value.
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      const size_t close = line.find(u']');
      if (inSection) return std::nullopt;  // the first section of the name was searched
      // "[ Main ]" matches "main". A header without its closing bracket matches nothing, and the
      // lines below it are skipped.
      inSection = close != std::u16string_view::npos && zv::EqualNoCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = line.find(u'=');
    if (!inSection || equals == std::u16string_view::npos || !zv::EqualNoCase(Trim(line.substr(0, equals)), key))
      continue;
    std::u16string_view value = Trim(line.substr(equals + 1));
    // Removes one pair of equal quotes, keeping blanks inside them. The size test stops a lone
    // quote from counting as its own partner.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::u16string(value);
  }
  return std::nullopt;
}

// Returns the characters copied without the terminator: "hello" into a size of 4 gives "hel" and
// 3.
DWORD CopyOut(std::u16string_view value, LPWSTR returned, DWORD size) {
  if (!returned || size == 0) return 0;
  const size_t count = std::min<size_t>(value.size(), size - 1);
  std::copy_n(value.begin(), count, returned);
  returned[count] = 0;
  return static_cast<DWORD>(count);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
  // Here the buffer is left untouched, not even terminated.
  if (!appName || !keyName || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  zv::win32::WholeFile file;
  const DWORD error = zv::win32::ReadWholeFile(fileName, kMaxProfileBytes, &file);
  std::optional<std::u16string> value;
  if (error == ERROR_SUCCESS) value = FindValue(DecodeProfile(file.bytes), appName, keyName);
  if (value) {
    SetLastError(ERROR_SUCCESS);
    return CopyOut(*value, returned, size);
  }
  SetLastError(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
  // A null default acts as an empty one. Only trailing blanks are cut; leading ones stay.
  std::u16string_view fallback = defaultValue ? std::u16string_view(defaultValue) : std::u16string_view();
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);
  return CopyOut(fallback, returned, size);
}

UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName) {
  if (!appName || !keyName || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(defaultValue);
  }
  zv::win32::WholeFile file;
  const DWORD error = zv::win32::ReadWholeFile(fileName, kMaxProfileBytes, &file);
  const std::optional<std::u16string> value =
      error == ERROR_SUCCESS ? FindValue(DecodeProfile(file.bytes), appName, keyName) : std::nullopt;
  // The default stands in for a missing key only; a value that is empty or does not start with a
  // number gives 0.
  if (!value) {
    SetLastError(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
    return static_cast<UINT>(defaultValue);
  }
  SetLastError(ERROR_SUCCESS);
  std::u16string_view digits = *value;
  const bool negative = !digits.empty() && digits.front() == u'-';
  if (negative) digits.remove_prefix(1);
  unsigned base = 10;
  // "0x" with nothing after it stays decimal and gives 0, as reading stops at the x.
  if (digits.size() > 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint32_t result = 0;  // wraps as the 32-bit original does
  // Stops at the first character that is no digit of the base: "12abc" gives 12.
  for (char16_t c : digits) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;
    result = result * base + digit;
  }
  // "-5" becomes 4294967291, which a caller can cast back to -5.
  return negative ? 0u - result : result;
}
