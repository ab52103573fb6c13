/*
 * Pins the single-unit mapping at the edges of its ranges, where a wrong bound would show, then
 * the string form built on it.
 */
#include "platform/base/upcase.h"

#include <gtest/gtest.h>

TEST(Upcase, FoldsLettersAndLeavesTheRest) {
  // U+00F7 lies between lowercase letters yet must stay as it is.
  const struct { char16_t in, out; } cases[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'A', u'A'}, {u'0', u'0'}, {u'\\', u'\\'}, {u'{', u'{'},
      {u'\u00e9', u'\u00c9'}, {u'\u00f7', u'\u00f7'}, {u'\u00ff', u'\u0178'}, {u'\u00df', u'\u00df'},
      {u'\u0101', u'\u0100'}, {u'\u0100', u'\u0100'}, {u'\u013a', u'\u0139'}, {u'\u017e', u'\u017d'},
      {u'\u03b1', u'\u0391'}, {u'\u03c2', u'\u03a3'}, {u'\u0436', u'\u0416'}, {u'\u0451', u'\u0401'},
      {u'\u4e2d', u'\u4e2d'},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::UpcaseUnit(c.in), c.out) << std::hex << int(c.in);
  EXPECT_EQ(zv::Upcase(u"Software\\Zenvaro"), u"SOFTWARE\\ZENVARO");
}
