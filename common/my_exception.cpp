/*
 * Fills the exception's fixed-size fields.
 */
#include "common/my_exception.h"

#include <algorithm>

namespace zv {

namespace {

template <std::size_t N>
void PutText(WCHAR (&field)[N], std::u16string_view text) {
  // The last unit stays free for the NUL.
  const std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), n, field);
  std::fill(field + n, field + N, u'\0');
}

}  // namespace

// Only positive codes are negated, which cannot overflow: 5 becomes -5.
CMyException::CMyException(std::u16string_view where, std::u16string_view detail, LONG code)
    : m_Code(code < 0 ? code : -code) {
  PutText(m_Where, where);
  PutText(m_Detail, detail);
}

}  // namespace zv
