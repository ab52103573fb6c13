// The resources of a program or of a language pack's resource library, in our own text format (the library
// keeps the file name the programs know; no code is ever loaded from it). docs/resource-files.md describes
// the format for translators. In short, UTF-8 lines:
//
//   ZVRES 1                          first line: magic and format version
//   # comment                        comments and empty lines are skipped
//   version 2.3.1.25                 the file version, at most once, four parts of 0..65535
//   string 101 First\nSecond         a string-table entry: id 0..65535, one space, the text
//
// Escapes in texts: \\ \n \t; any other backslash, a raw control character, a duplicate id, an unknown
// keyword or any malformed number refuses the whole file. Lines end in LF or CRLF; a UTF-8 BOM may lead.
#pragma once

#include "platform/base/win_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zv::win32 {

struct ResourceTable {
  std::unordered_map<std::uint16_t, std::u16string> strings;
  std::optional<std::array<WORD, 4>> version;  // most significant part first
};

// Nullopt when the text breaks any rule of the format.
std::optional<ResourceTable> ParseResourceText(std::string_view text);

}  // namespace zv::win32
