/*
 * Checks counted strings at their edges: letter case, a buffer filled to the last byte, upcasing
 * beyond ASCII and malformed UTF input.
 */
#include <gtest/gtest.h>

#include "platform/nt/pool.h"
#include "platform/nt/unicode_string.h"

namespace {

TEST(UnicodeString, CompareAndPrefixWithAndWithoutCase) {
  UNICODE_STRING a = RTL_CONSTANT_STRING(u"\\FileSystem\\Fs_Rec");
  UNICODE_STRING b = RTL_CONSTANT_STRING(u"\\FILESYSTEM\\FS_REC");
  UNICODE_STRING prefix = RTL_CONSTANT_STRING(u"\\filesystem");
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
  EXPECT_TRUE(RtlPrefixUnicodeString(&prefix, &a, TRUE));
  EXPECT_FALSE(RtlPrefixUnicodeString(&prefix, &a, FALSE));
  // The 11 units of the prefix match, so the lengths decide: 11 - 18 gives -7.
  EXPECT_LT(RtlCompareUnicodeString(&prefix, &a, TRUE), 0);
}

TEST(UnicodeString, AppendRespectsTheCapacity) {
  WCHAR buffer[8];
  UNICODE_STRING s;
  RtlInitEmptyUnicodeString(&s, buffer, sizeof(buffer));
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"\\??\\"), STATUS_SUCCESS);
  // Four units and four more fill all 16 bytes, which is allowed although no room is left for a
  // terminator.
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"C:\\x"), STATUS_SUCCESS);
  EXPECT_EQ(s.Length, 16);
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"y"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.Length, 16);
}

TEST(UnicodeString, UpcaseCoversTheCommonScriptsAndAllocatesFromPool) {
  UNICODE_STRING source = RTL_CONSTANT_STRING(u"abz\u00e9\u00ff\u0101\u03b1\u03c2\u0430\u0451~");
  UNICODE_STRING upper;
  zvnt::PoolSnapshot leaks;
  ASSERT_EQ(RtlUpcaseUnicodeString(&upper, &source, TRUE), STATUS_SUCCESS);
  // U+00FF maps outside Latin-1 to U+0178, final sigma becomes the ordinary capital sigma, and the
  // tilde stays as it is.
  EXPECT_EQ(std::u16string(zvnt::View(upper)), u"ABZ\u00c9\u0178\u0100\u0391\u03a3\u0410\u0401~");
  RtlFreeUnicodeString(&upper);
  EXPECT_EQ(leaks.Describe(), "");
}

TEST(UnicodeString, Utf8ConversionRoundTripsAndReplacesBrokenInput) {
  std::u16string text = u"C:\\\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(zvnt::FromUtf8(zvnt::ToUtf8(text)), text);
  // A lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. A lead byte cut off from its
  // continuation becomes one U+FFFD.
  EXPECT_EQ(zvnt::ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(zvnt::FromUtf8("a\xC3"), u"a\uFFFD");
}

}  // namespace
