/*
 * Turns a kernel object name into a file name made of a root tag, a scope tag and the encoded
 * name. Processes reach the same object only when all three parts agree. Names that are too long,
 * empty or still contain a backslash are refused with an error code.
 */
#include "platform/win32/object_name.h"

#include "platform/base/utf.h"
#include "platform/base/zenvaro_root.h"
#include "platform/win32/error_codes.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zv::win32 {

namespace {

constexpr std::size_t kMaxName = 260;
constexpr std::size_t kMaxFileName = 255;
constexpr std::uint32_t kNoAuditSession = 0xFFFFFFFF;

std::string RootTag() {
  std::error_code ec;
  // Resolving links and dots lets different spellings of one root give the same hash; if that
  // fails, the root is hashed as written.
  std::string root = std::filesystem::weakly_canonical(ZenvaroRoot(), ec).string();
  if (ec || root.empty()) root = ZenvaroRoot();
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : root) hash = (hash ^ c) * 0x100000001B3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string SessionTag() {
  std::uint32_t session = kNoAuditSession;
  // If the file cannot be opened, session keeps its "none" value and the uid is used. The prefixes
  // keep session 1000 ("s1000") apart from uid 1000 ("u1000").
  std::ifstream("/proc/self/sessionid") >> session;
  if (session != kNoAuditSession) return "s" + std::to_string(session);
  return "u" + std::to_string(getuid());
}

// Letters, digits, '-', '_' and '.' stand for themselves; every other byte of the UTF-8 form is %XX.
std::string EncodeName(std::u16string_view base) {
  std::string out;
  for (unsigned char c : Utf16ToUtf8(base)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      // '%' itself becomes %25, so an escape cannot be confused with literal text.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::optional<ObjectName> ParseObjectName(std::u16string_view name, DWORD* error) {
  if (name.size() > kMaxName) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return std::nullopt;
  }
  ObjectName result;
  constexpr std::u16string_view kGlobal = u"Global\\";
  constexpr std::u16string_view kLocal = u"Local\\";
  if (name.starts_with(kGlobal)) {
    result.global = true;
    name.remove_prefix(kGlobal.size());
  } else if (name.starts_with(kLocal)) {
    name.remove_prefix(kLocal.size());
  }
  // The prefix match is case-sensitive, so "global\x" keeps its backslash and is refused, as is a
  // bare "Global\".
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos) {
    *error = ERROR_BAD_PATHNAME;
    return std::nullopt;
  }
  result.base = name;
  result.file = "zv." + RootTag() + "." + (result.global ? std::string("g") : SessionTag()) + "." + EncodeName(name);
  // Escapes triple a byte. A global name has 22 fixed bytes, leaving 233, so 78 spaces (234 bytes
  // encoded) are too long.
  if (result.file.size() > kMaxFileName) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return std::nullopt;
  }
  return result;
}

}  // namespace zv::win32
