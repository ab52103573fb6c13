// CMyException: what a failed driver request or system call in user mode throws. Catchers act on its type
// alone and never show its texts.
#pragma once

#include <string_view>

#include "platform/base/win_types.h"

namespace zv {

class CMyException {
 public:
  static constexpr std::size_t WHERE_CHARS = 100;
  static constexpr std::size_t DETAIL_CHARS = 924;

  // Texts longer than their fields are cut; the code is stored negative (0 stays 0).
  CMyException(std::u16string_view where, std::u16string_view detail, LONG code);

  const WCHAR* Where() const { return m_Where; }
  const WCHAR* Detail() const { return m_Detail; }
  LONG Code() const { return m_Code; }

 private:
  WCHAR m_Where[WHERE_CHARS];
  WCHAR m_Detail[DETAIL_CHARS];
  LONG m_Code;
};

}  // namespace zv
