// The cache file's place on every volume: the folder "\ZENVARO" and an 8.3 name made of decimal digits from
// the machine's cache-file number (the sum of the two numbering settings). User mode finds the file by it.
#pragma once

#include <string_view>

#include "platform/nt/kernel_types.h"

constexpr std::u16string_view CACHE_FOLDER = u"\\ZENVARO";
// "\ZENVARO\" and 8 + 1 + 3 characters.
constexpr ULONG CACHE_PATH_LENGTH = 21;

struct CachePathText {
  WCHAR Text[CACHE_PATH_LENGTH + 1];
  std::u16string_view View() const { return {Text, CACHE_PATH_LENGTH}; }
};

// With number = index + suffix (64-bit sum), the name is decimal(number / 1000) padded with trailing zeros to 8 characters, a dot, and decimal(number mod
// 1000) padded with trailing zeros to 3: 1234567 gives 12340000.567, 5 gives 00000000.500.
CachePathText FormatCachePath(ULONG index, ULONG suffix);
