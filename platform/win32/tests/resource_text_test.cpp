/*
 * Feeds whole resource texts from memory to ParseResourceText and checks the result, which is
 * either a table of strings by numeric id with an optional version, or nothing at all. The first
 * test collects the variations a text may have, the second the faults that make the parser refuse
 * it, and the last one pins the longest string.
 */
#include "platform/win32/resource_text.h"

#include <gtest/gtest.h>

#include <string>

using zv::win32::ParseResourceText;

TEST(ResourceText, ReadsStringsVersionAndEscapes) {
  // Mixes a byte order mark, both kinds of line end, a comment and a blank line. The last literal
  // is split before the e, which the hex escape would otherwise take as one more digit.
  const auto table = ParseResourceText(
      "\xEF\xBB\xBFZVRES 1\r\n"
      "# translated by hand\n"
      "\n"
      "version 2.3.1.25\n"
      "string 0 \n"
      "string 101 Zenvaro : Control Panel\r\n"
      "string 102 Zeile\\neins\\tzwei \\\\ drei\n"
      "string 65535 Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");  // no newline at the end
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->version);
  EXPECT_EQ(*table->version, (std::array<WORD, 4>{2, 3, 1, 25}));
  EXPECT_EQ(table->strings.size(), 4u);
  // The blank after the id makes this an empty string; "string 2" without it is refused below.
  EXPECT_EQ(table->strings.at(0), u"");
  EXPECT_EQ(table->strings.at(101), u"Zenvaro : Control Panel");
  EXPECT_EQ(table->strings.at(102), u"Zeile\neins\tzwei \\ drei");
  EXPECT_EQ(table->strings.at(65535), u"Gr\u00FC\u00DFe \U0001F600");

  const auto bare = ParseResourceText("ZVRES 1\n");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->strings.empty());
  EXPECT_FALSE(bare->version);
}

TEST(ResourceText, RefusesTheWholeFileForAnyFault) {
  const std::string good = "ZVRES 1\nstring 1 fine\n";
  const struct { const char* why; std::string text; } cases[] = {
      {"empty file", ""},
      {"other magic", "ZVRES 2\nstring 1 a\n"},
      {"magic with blank", "ZVRES 1 \nstring 1 a\n"},
      {"unknown keyword", good + "menu 1 File\n"},
      {"keyword without space", good + "string\n"},
      {"id missing", good + "string  text\n"},
      {"id not a number", good + "string x1 text\n"},
      {"id with sign", good + "string +2 text\n"},
      {"id with leading zero", good + "string 02 text\n"},
      {"id too large", good + "string 65536 text\n"},
      {"id without text", good + "string 2\n"},
      {"duplicate id", good + "string 1 again\n"},
      {"unknown escape", good + "string 2 a\\x41\n"},
      {"escape cut by the line end", good + "string 2 a\\\n"},
      {"raw tab", good + "string 2 a\tb\n"},
      {"stray carriage return", good + "string 2 a\rb\n"},
      {"invalid UTF-8", good + "string 2 \xC3\x28\n"},
      {"invalid UTF-8 in a comment", good + "# \xFF\n"},
      {"version twice", good + "version 1.0.0.0\nversion 1.0.0.0\n"},
      {"version with three parts", good + "version 1.0.0\n"},
      {"version with five parts", good + "version 1.0.0.0.0\n"},
      {"version part too large", good + "version 1.65536.0.0\n"},
      {"version part empty", good + "version 1..0.0\n"},
      {"indented line", good + " string 2 a\n"},
  };
  // The base text has to parse by itself, or the cases built on it would prove nothing about the
  // line they append.
  ASSERT_TRUE(ParseResourceText(good));
  for (const auto& c : cases) EXPECT_FALSE(ParseResourceText(c.text)) << c.why;
}

TEST(ResourceText, BoundsStringLength) {
  // 65535 characters are accepted and 65536 refused.
  const std::string longest(65535, 'a');
  EXPECT_TRUE(ParseResourceText("ZVRES 1\nstring 1 " + longest + "\n"));
  EXPECT_FALSE(ParseResourceText("ZVRES 1\nstring 1 " + longest + "a\n"));
}
