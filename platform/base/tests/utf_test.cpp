/*
 * Checks the conversions on well-formed text first, then on broken input, where the lenient
 * decoder has to substitute U+FFFD and the strict one has to return nullopt.
 */
#include "platform/base/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTrips) {
  const std::u16string cases[] = {u"", u"C:\\Dir\\file.txt", u"\u00e9\u4e2d", u"\U0001F600x"};
  for (const auto& s : cases) EXPECT_EQ(zv::Utf8ToUtf16(zv::Utf16ToUtf8(s)), s);
  EXPECT_EQ(zv::Utf16ToUtf8(u"\u00e9"), "\xc3\xa9");
}

TEST(Utf, AReusedBufferHoldsOnlyTheLastText) {
  std::string out = "left from before";
  zv::Utf16ToUtf8(u"C:\\A\u00e9", out);
  EXPECT_EQ(out, "C:\\A\xc3\xa9");
  zv::Utf16ToUtf8(u"", out);
  EXPECT_EQ(out, "");
}

TEST(Utf, BrokenInputBecomesReplacement) {
  EXPECT_EQ(zv::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(zv::Utf8ToUtf16("a\xc3"), u"a\uFFFD");           // cut at the end
  EXPECT_EQ(zv::Utf8ToUtf16("\x80z"), u"\uFFFDz");            // stray continuation
  // The decoder steps over one byte at a time, so 0x80 is met again as a stray.
  EXPECT_EQ(zv::Utf8ToUtf16("\xc0\x80"), u"\uFFFD\uFFFD");    // overlong NUL
}

TEST(Utf, StrictDecodingRefusesWhatTheLenientOneRepairs) {
  EXPECT_EQ(zv::Utf8ToUtf16Strict("d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80"), u"d\u00e9j\u00e0 \U0001F600");
  EXPECT_EQ(zv::Utf8ToUtf16Strict(""), u"");
  // The last three are the encoded surrogate U+D800, U+110000 just past the last code point, and a
  // byte that starts no sequence.
  for (const char* broken : {"a\xc3", "\x80z", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"})
    EXPECT_FALSE(zv::Utf8ToUtf16Strict(broken)) << broken;
}
