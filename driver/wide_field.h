// Wide text into a fixed field of a packed record: at most chars - 1 characters, then zeros to the end.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/base/win_types.h"

inline void PutWideField(void* field, std::size_t chars, std::u16string_view text) {
  const std::size_t n = std::min(text.size(), chars - 1);
  std::memset(field, 0, chars * sizeof(WCHAR));
  if (n > 0) std::memcpy(field, text.data(), n * sizeof(WCHAR));
}
