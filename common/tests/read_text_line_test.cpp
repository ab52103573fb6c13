/*
 * Checks how ReadTextLine cuts a stream into lines and how WideTextStream decodes its bytes and
 * opens files. Most cases run through AllLines, which reads a stream to its end and checks the
 * return value of each call on the way. A call yields at most 259 units, so longer lines arrive in
 * pieces.
 */
#include "common/read_text_line.h"

#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/file_api.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using zv::ReadTextLine;
using zv::TextEncoding;
using zv::WideTextStream;

namespace {

// Every call's line until the stream ends; a call that returns false before the end shows as "<false>".
std::vector<std::u16string> AllLines(WideTextStream& stream) {
  std::vector<std::u16string> lines;
  // Starts with text in it, so that a call that finds nothing must clear the line; even the empty
  // stream has to leave it empty.
  std::u16string line = u"stale";
  // The limit keeps a stream that never reports its end from hanging the test.
  for (int i = 0; i < 100; ++i) {
    const bool got = ReadTextLine(stream, line);
    EXPECT_EQ(got, !line.empty());
    // A false result alone is not the end, since a line of nothing but carriage returns also gives
    // false. Only false together with AtEnd stops the loop.
    if (!got && stream.AtEnd()) break;
    lines.push_back(got ? line : u"<false>");
  }
  EXPECT_TRUE(line.empty());
  return lines;
}

// Writes the low byte of each unit first; a surrogate pair simply goes out as its two units.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace

TEST(ReadTextLine, LineRules) {
  const std::string x259(259, 'x');
  const std::u16string w259(259, u'x');
  const std::string x600(600, 'y');
  // Line feeds ahead of a line are skipped, but a carriage return starts a line and is dropped
  // afterwards. That is why "\n\none" gives just "one", while "\r\r\r\n" gives an empty line and a
  // false result. The 600 units come as 259 + 259 + 82.
  const struct { const char* what; std::string bytes; std::vector<std::u16string> lines; } cases[] = {
      {"empty stream", "", {}},
      {"last line without line feed", "one\ntwo", {u"one", u"two"}},
      {"empty lines are passed over", "\n\none\n\n\ntwo\n\n", {u"one", u"two"}},
      {"carriage returns are dropped", "a\rb\r\nc\r\n", {u"ab", u"c"}},
      {"a line of carriage returns is an empty line", "\r\r\r\nnext\n", {u"<false>", u"next"}},
      {"259 units come whole, the line feed is skipped", x259 + "\nnext", {w259, u"next"}},
      {"259 units with CR LF", x259 + "\r\nnext", {w259, u"next"}},
      {"longer lines come in pieces", x600 + "\nz",
       {std::u16string(259, u'y'), std::u16string(259, u'y'), std::u16string(82, u'y'), u"z"}},
      {"a line feed after a full piece ends nothing", x259 + "x\n\nz", {w259, u"x", u"z"}},
      {"UTF-8 with and without its mark", "\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F\n\xE2\x82\xAC", {u"grüß", u"€"}},
      {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", {u"\U0001F600"}},
      {"invalid UTF-8", "a\xFFz", {u"a\uFFFDz"}},
      {"a UTF-16 mark wins over UTF-8", "\xFF\xFE" + Utf16Le(u"wide\r\nline"), {u"wide", u"line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WideTextStream stream(c.bytes, TextEncoding::Utf8);
    EXPECT_EQ(AllLines(stream), c.lines);
  }
  // There is no mark here, so the encoding passed in decides. The single byte at the end makes no
  // whole unit and must not turn up as a line.
  WideTextStream utf16(Utf16Le(u"layout\nC:\\A.EXE\n") + "\x41", TextEncoding::Utf16Le);  // odd last byte
  EXPECT_EQ(AllLines(utf16), (std::vector<std::u16string>{u"layout", u"C:\\A.EXE"}));
}

TEST(ReadTextLine, OpensFilesThatOthersHaveOpen) {
  zvtest::TempDir dir;
  const std::u16string path = zv::Utf8ToUtf16(dir / "exclude.ini");
  std::ofstream(dir / "exclude.ini") << "C:\\TEMP\\\r\n";
  // The writer is still open while the stream is opened, so Open must itself allow others write
  // access; sharing granted by the writer alone would not do.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto stream = WideTextStream::Open(path.c_str(), TextEncoding::Utf8);
  CloseHandle(writer);
  ASSERT_TRUE(stream);
  std::u16string line;
  EXPECT_TRUE(ReadTextLine(*stream, line));
  EXPECT_EQ(line, u"C:\\TEMP\\");

  // Reset so that the error checked below can only come from the failed Open.
  SetLastError(0);
  EXPECT_FALSE(WideTextStream::Open(zv::Utf8ToUtf16(dir / "missing.ini").c_str(), TextEncoding::Utf8));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
