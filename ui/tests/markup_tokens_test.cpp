#include "ui/markup_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zv::ui::Colour;
using zv::ui::MarkupToken;

// The tokens as the layout reads them, one per line: "+" when white space came before, then W (word),
// S<tag> or E<tag> (start or end tag by its number, 0 for unknown), then the token's text in brackets.
std::string Describe(std::u16string_view markup) {
  zv::ui::MarkupTokenizer tokens(markup);
  std::string out;
  int guard = 0;
  while (const auto token = tokens.Next()) {
    if (++guard > 100) return out + "(does not end)";
    if (tokens.whiteSpaceBefore) out += "+";
    switch (token->kind) {
      case MarkupToken::Kind::Word: out += "W"; break;
      case MarkupToken::Kind::StartTag: out += "S" + std::to_string(static_cast<int>(token->tag)); break;
      case MarkupToken::Kind::EndTag: out += "E" + std::to_string(static_cast<int>(token->tag)); break;
    }
    out += "[" + std::string(token->text.begin(), token->text.end()) + "] ";
    if (token->kind == MarkupToken::Kind::Word) tokens.whiteSpaceBefore = false;
  }
  return out;
}

TEST(MarkupTokenizer, ReadsWordsTagsAndTheWhiteSpaceBetweenThem) {
  struct Case {
    std::u16string markup;
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"  \t\n ", ""},
      {u"one two", "W[one] +W[two] "},
      {u"<b>one</b> two", "S1[<b>] W[one] E1[</b>] +W[two] "},
      {u"one <b> two", "W[one] +S1[<b> ] +W[two] "},  // white space on both sides of a tag counts once
      {u"one<br> two", "W[one] S2[<br> ] W[two] "},    // a block tag swallows what follows it
      {u"one <p>two", "W[one] S5[<p>] W[two] "},
      {u"<STRONG>a</Em><sub><sup><u><i>", "S1[<STRONG>] W[a] E4[</Em>] S6[<sub>] S7[<sup>] S8[<u>] S4[<i>] "},
      {u"<font color=#FF0000>x</font>", "S3[<font color=#FF0000>] W[x] E3[</font>] "},
      // Malformed markup is read as text, and every token moves on.
      {u"<q>x</q>", "W[<q>] W[x] E0[</q>] "},
      {u"<bold>x<img>", "W[<bold>] W[x] W[<img>] "},
      {u"<b x>", "W[<b] +W[x>] "},
      {u"<font color=red", "S3[<font color=red] "},
      {u"<font color=<b>x", "S3[<font color=] S1[<b>] W[x] "},
      {u"<", "W[<] "},
      {u"</", "E0[</] "},
      {u"<>", "W[<>] "},
      {u"<<b", "W[<] W[<b] "},
      {u"a>b", "W[a>b] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.markup), c.expected) << std::string(c.markup.begin(), c.markup.end());
  }
}

TEST(ParseMarkupColour, ReadsRedGreenBlueHexPairsWithOrWithoutQuotesAndHash) {
  struct Case {
    std::u16string value;
    Colour expected;
  } cases[] = {
      {u"#FF0000", Colour{0x0000FF}},
      {u"'#FF0000'", Colour{0x0000FF}},
      {u"\"#FF0000\"", Colour{0x0000FF}},
      {u"FF0000", Colour{0x0000FF}},
      {u"#ff8001", Colour::Rgb(0xFF, 0x80, 0x01)},
      {u"#GG0102", Colour::Rgb(0, 1, 2)},  // not a digit: 0
      {u"#F", Colour::Rgb(0xF0, 0, 0)},     // missing digits: 0, nothing read beyond the value
      {u"", Colour{}},
      {u"'", Colour{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::ui::ParseMarkupColour(c.value), c.expected) << std::string(c.value.begin(), c.value.end());
  }
}

}  // namespace
