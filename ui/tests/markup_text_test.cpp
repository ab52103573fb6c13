#include "ui/markup_text.h"

#include "ui/testsupport/recording_canvas.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using zv::ui::Colour;
using zv::ui::FontStyle;
using zv::ui::MarkupLayout;
using zv::ui::MarkupOptions;
using zv::ui::MarkupRun;
using zv::ui::Point;
using zv::ui::Size;

// Every character 6 pixels wide (8 in bold, 4 in super- and subscript); lines 16 pixels high (11 in super-
// and subscript).
class FixedWidthMeasure final : public zv::ui::TextMeasure {
 public:
  Size TextExtent(std::u16string_view text, const FontStyle& style) const override {
    ++calls;
    const int perCharacter = style.script ? 4 : style.bold ? 8 : 6;
    return {static_cast<int>(text.size()) * perCharacter, style.script ? 11 : 16};
  }
  mutable int calls = 0;
};

constexpr Colour kText = Colour::Rgb(1, 2, 3);
constexpr FontStyle kPlain{};
constexpr FontStyle kBold{.bold = true};
constexpr FontStyle kUnderline{.underline = true};
constexpr FontStyle kScript{.script = true};
constexpr Colour kRed{0x0000FF};
constexpr Colour kGreen = Colour::Rgb(0, 0xFF, 0);

MarkupLayout Layout(std::u16string_view markup, int width = 200, MarkupOptions options = {}) {
  const FixedWidthMeasure measure;
  return zv::ui::LayoutMarkup(markup, width, measure, options, kText);
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(LayoutMarkup, PlacesWordsStylesColoursAndBreaks) {
  constexpr MarkupOptions kWrap{};
  constexpr MarkupOptions kNoWrap{.wordBreak = false};
  constexpr MarkupOptions kSingleLine{.singleLine = true};
  struct Case {
    std::u16string markup;
    int width;
    MarkupOptions options;
    std::vector<MarkupRun> runs;
    int lastLineTop;
    Size extent;
  } cases[] = {
      // Bold ends with its tag; one space (in the plain font) between the words.
      {u"<b>one</b> two", 200, kWrap, {{{0, 0}, u"one", kBold, kText}, {{30, 0}, u"two", kPlain, kText}}, 0, {48, 16}},
      // A line break: the second line; on a single line the words join without a space.
      {u"one<br>two", 200, kWrap, {{{0, 0}, u"one", kPlain, kText}, {{0, 16}, u"two", kPlain, kText}}, 16, {18, 32}},
      {u"one<br>two", 200, kSingleLine, {{{0, 0}, u"one", kPlain, kText}, {{18, 0}, u"two", kPlain, kText}}, 0, {36, 16}},
      // A paragraph adds one and a half lines, except at the very start.
      {u"<p>one", 200, kWrap, {{{0, 0}, u"one", kPlain, kText}}, 0, {18, 16}},
      {u"one<p>two", 200, kWrap, {{{0, 0}, u"one", kPlain, kText}, {{0, 24}, u"two", kPlain, kText}}, 24, {18, 40}},
      // Wrapping at white space; without word break the line grows instead.
      {u"aaa bbb ccc", 50, kWrap,
       {{{0, 0}, u"aaa", kPlain, kText}, {{24, 0}, u"bbb", kPlain, kText}, {{0, 16}, u"ccc", kPlain, kText}}, 16, {42, 32}},
      {u"aaa bbb ccc", 50, kNoWrap,
       {{{0, 0}, u"aaa", kPlain, kText}, {{24, 0}, u"bbb", kPlain, kText}, {{48, 0}, u"ccc", kPlain, kText}}, 0, {66, 16}},
      // A word wider than the line is cut at the last character that fits and goes on in the next line.
      {u"abcdefghij", 40, kWrap, {{{0, 0}, u"abcdef", kPlain, kText}, {{0, 16}, u"ghij", kPlain, kText}}, 16, {36, 32}},
      // Colours of font tags, the end tag restoring the one before; quotes and "#" optional.
      {u"a <font color=#FF0000>b</font> c", 200, kWrap,
       {{{0, 0}, u"a", kPlain, kText}, {{12, 0}, u"b", kPlain, kRed}, {{24, 0}, u"c", kPlain, kText}}, 0, {30, 16}},
      {u"<font color='#FF0000'>a</font><font COLOR=\"FF0000\">b", 200, kWrap,
       {{{0, 0}, u"a", kPlain, kRed}, {{6, 0}, u"b", kPlain, kRed}}, 0, {12, 16}},
      // A font tag without a colour keeps the colour, and its end tag does not end the outer one.
      {u"<font color=#00FF00>a <font size=2>b</font> c</font> d", 200, kWrap,
       {{{0, 0}, u"a", kPlain, kGreen}, {{12, 0}, u"b", kPlain, kGreen}, {{24, 0}, u"c", kPlain, kGreen},
        {{36, 0}, u"d", kPlain, kText}},
       0, {42, 16}},
      // Unknown start tags are text, unknown end tags vanish, and a tag is known only by its whole name.
      {u"a <q>b</q> c", 200, kWrap,
       {{{0, 0}, u"a", kPlain, kText}, {{12, 0}, u"<q>", kPlain, kText}, {{30, 0}, u"b", kPlain, kText},
        {{42, 0}, u"c", kPlain, kText}},
       0, {48, 16}},
      {u"<img>x", 200, kWrap, {{{0, 0}, u"<img>", kPlain, kText}, {{30, 0}, u"x", kPlain, kText}}, 0, {36, 16}},
      // The underline runs on under the spaces between underlined words, not before the first or after the last.
      {u"a <u>b</u> c", 200, kWrap,
       {{{0, 0}, u"a", kPlain, kText}, {{12, 0}, u"b", kUnderline, kText}, {{24, 0}, u"c", kPlain, kText}}, 0, {30, 16}},
      {u"<u>one two</u>", 200, kWrap,
       {{{0, 0}, u"one", kUnderline, kText}, {{18, 0}, u" ", kUnderline, kText}, {{24, 0}, u"two", kUnderline, kText}},
       0, {42, 16}},
      // Subscripts sit on the line's bottom, superscripts on its top, both in the small font.
      {u"H<sub>2</sub>O x<sup>2</sup>", 200, kWrap,
       {{{0, 0}, u"H", kPlain, kText}, {{6, 5}, u"2", kScript, kText}, {{10, 0}, u"O", kPlain, kText},
        {{22, 0}, u"x", kPlain, kText}, {{28, 0}, u"2", kScript, kText}},
       0, {32, 16}},
      // Nothing to show still takes a line.
      {u"", 200, kWrap, {}, 0, {0, 16}},
      // The entities of the reserved characters show those characters; any other "&" is text.
      {u"&lt;b&gt;R&amp;D&quot; &x; a&ampb", 200, kWrap,
       {{{0, 0}, u"<b>R&D\"", kPlain, kText}, {{48, 0}, u"&x;", kPlain, kText}, {{72, 0}, u"a&ampb", kPlain, kText}},
       0, {108, 16}},
  };
  for (const Case& c : cases) {
    const MarkupLayout layout = Layout(c.markup, c.width, c.options);
    EXPECT_EQ(layout.runs, c.runs) << Narrow(c.markup);
    EXPECT_EQ(layout.lastLineTop, c.lastLineTop) << Narrow(c.markup);
    EXPECT_EQ(layout.extent, c.extent) << Narrow(c.markup);
  }
}

TEST(LayoutMarkup, UnwindsDeeplyNestedColoursToEachPreviousOne) {
  std::u16string markup;
  for (int level = 1; level <= 12; ++level) markup += u"<font color=#0000" + std::u16string(1, u"0123456789AB"[level - 1]) + u"0>x";
  for (int level = 1; level <= 12; ++level) markup += u"</font>y";
  const MarkupLayout layout = Layout(markup, 1000);
  ASSERT_EQ(layout.runs.size(), 24u);
  for (int level = 11; level >= 0; --level) {
    const Colour expected = level == 0 ? kText : Colour::Rgb(0, 0, static_cast<std::uint8_t>((level - 1) * 16));
    EXPECT_EQ(layout.runs[23 - level].colour, expected) << "after closing down to level " << level;
  }
}

TEST(LayoutMarkup, NeverSplitsACharacterOfTwoCodeUnits) {
  const MarkupLayout layout = Layout(u"\U0001F600\U0001F600", 1);
  ASSERT_EQ(layout.runs.size(), 2u);
  EXPECT_EQ(layout.runs[0].text, u"\U0001F600");
  EXPECT_EQ(layout.runs[1].text, u"\U0001F600");
}

TEST(LayoutMarkup, EndsOnAnyInputWithEveryCharacterShownOnce) {
  const std::u16string huge(100000, u'w');
  struct Case {
    std::u16string markup;
    int width;
  } cases[] = {
      {u"<<<<>>>></</></<font color=<font color=#1", 100},
      {u"<b><i><u><sub><sup>deep</b></b></b></font></font>", 100},
      {u"<font", 0},
      {u"a b c", -5},
      {u"a b c", std::numeric_limits<int>::max()},
      {huge, 0},
      {huge + u" " + huge, std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) {
    FixedWidthMeasure measure;
    const MarkupLayout layout = zv::ui::LayoutMarkup(c.markup, c.width, measure, {}, kText);
    std::size_t shown = 0;
    for (const MarkupRun& run : layout.runs) {
      ASSERT_FALSE(run.text.empty());
      if (run.text != u" ") shown += run.text.size();
    }
    EXPECT_LE(shown, c.markup.size()) << c.width;
    EXPECT_GE(layout.extent.height, 16);
    // A huge word is cut with a few measurements per piece, not one per character it loses.
    EXPECT_LT(measure.calls, 4 * static_cast<int>(c.markup.size()) + 10) << c.width;
  }
}

TEST(DrawMarkup, PaintsEachRunAtTheOriginIncludingAboveTheTop) {
  const MarkupLayout layout = Layout(u"one<br><b>two</b>", 200);
  for (const Point origin : {Point{10, 20}, Point{5, -30}}) {
    zvtest::RecordingCanvas canvas;
    zv::ui::DrawMarkup(canvas, layout, origin);
    const std::vector<zvtest::RecordingCanvas::Text> expected{
        {{origin.x, origin.y}, u"one", kPlain, kText},
        {{origin.x, origin.y + 16}, u"two", kBold, kText},
    };
    EXPECT_EQ(canvas.texts, expected);
  }
}

}  // namespace
