#include "ui/markup_text.h"

#include "ui/markup_tokens.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace zv::ui {
namespace {

constexpr unsigned kBold = 1, kItalic = 2, kUnderline = 4, kSuperscript = 8, kSubscript = 0x10;

// Cyrillic capital IE and a Latin y: the tallest and deepest letters the translations use.
constexpr char16_t kLineSample[] = u"\u0415y";

FontStyle StyleOf(unsigned bits) {
  return {(bits & kBold) != 0, (bits & kItalic) != 0, (bits & kUnderline) != 0,
          (bits & (kSuperscript | kSubscript)) != 0};
}

unsigned StyleBit(MarkupTag tag) {
  switch (tag) {
    case MarkupTag::Bold: return kBold;
    case MarkupTag::Italic: return kItalic;
    case MarkupTag::Underline: return kUnderline;
    case MarkupTag::Superscript: return kSuperscript;
    case MarkupTag::Subscript: return kSubscript;
    default: return 0;
  }
}

int ClampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The longest start of `word` (at least one character, never half a surrogate pair) no wider than `width`.
// It gallops up from one character, so a huge word costs about as much as the part that fits.
std::size_t FittingLength(std::u16string_view word, std::int64_t width, const TextMeasure& measure,
                          const FontStyle& style) {
  const auto fits = [&](std::size_t length) { return measure.TextExtent(word.substr(0, length), style).width <= width; };
  std::size_t good = 1;  // one character stays whatever its width, so the text always advances
  std::size_t bad = 0;   // 0: no length known to be too wide yet
  while (good < word.size()) {
    const std::size_t next = std::min(word.size(), good * 2);
    if (!fits(next)) {
      bad = next;
      break;
    }
    good = next;
  }
  if (bad != 0) {
    while (bad - good > 1) {
      const std::size_t mid = good + (bad - good) / 2;
      (fits(mid) ? good : bad) = mid;
    }
  }
  if (good < word.size() && IsHighSurrogate(word[good - 1])) good = good > 1 ? good - 1 : 2;
  return good;
}

// The word with the entities that stand for the characters markup reserves (&lt; &gt; &amp; &quot;) made
// those characters again; any other "&" stays as it is.
std::u16string DecodeEntities(std::u16string_view word) {
  static constexpr std::pair<std::u16string_view, char16_t> kEntities[] = {
      {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}};
  std::u16string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (word.substr(i, entity.size()) != entity) continue;
      out += character;
      i += entity.size();
      replaced = true;
      break;
    }
    if (!replaced) out += word[i++];
  }
  return out;
}

class Layouter {
 public:
  Layouter(const TextMeasure& measure, const MarkupOptions& options, int width, Colour textColour)
      : m_measure(measure),
        m_options(options),
        m_width(std::max(width, 0)),
        m_textColour(textColour),
        m_colour(textColour),
        m_lineHeight(measure.TextExtent(kLineSample, FontStyle{}).height) {}

  MarkupLayout Run(std::u16string_view markup) {
    MarkupTokenizer tokens(markup);
    while (const std::optional<MarkupToken> token = tokens.Next()) {
      const bool start = token->kind == MarkupToken::Kind::StartTag;
      switch (token->kind == MarkupToken::Kind::Word ? MarkupTag::Unknown : token->tag) {
        case MarkupTag::Unknown:
          if (token->kind == MarkupToken::Kind::Word) Word(tokens, DecodeEntities(token->text));
          break;
        case MarkupTag::LineBreak:
          if (start && !m_options.singleLine) NewLine(m_lineHeight);
          break;
        case MarkupTag::Paragraph:
          if (start && !m_options.singleLine && token->start != 0) NewLine(m_lineHeight * 3 / 2);
          break;
        case MarkupTag::Font:
          start ? PushColour(token->text) : PopColour();
          break;
        default:
          m_style = start ? m_style | StyleBit(token->tag) : m_style & ~StyleBit(token->tag);
      }
    }
    m_layout.lastLineTop = ClampToInt(m_y);
    m_layout.extent = {ClampToInt(m_widest), ClampToInt(m_y + m_lineHeight)};
    return std::move(m_layout);
  }

 private:
  void NewLine(std::int64_t advance) {
    m_y += advance;
    m_x = 0;
  }

  // Every font tag saves the colour, so that its end tag restores the one before it whatever it set.
  void PushColour(std::u16string_view tag) {
    m_colours.push_back(m_colour);
    if (const std::optional<Colour> colour = FontTagColour(tag)) m_colour = *colour;
  }

  void PopColour() {
    if (m_colours.empty()) {
      m_colour = m_textColour;
      return;
    }
    m_colour = m_colours.back();
    m_colours.pop_back();
  }

  // A word too wide for the line goes on in pieces, each one after the last as if a space came between.
  void Word(MarkupTokenizer& tokens, std::u16string_view word) {
    const FontStyle style = StyleOf(m_style);
    if (!m_spaceWidth || m_selectedStyle != m_style) {
      m_selectedStyle = m_style;
      m_spaceWidth = m_measure.TextExtent(u" ", style).width;
    }
    bool whiteSpaceBefore = tokens.whiteSpaceBefore;
    while (!word.empty()) {
      const std::size_t keep = FittingLength(word, m_width, m_measure, style);
      Piece(word.substr(0, keep), style, whiteSpaceBefore);
      word.remove_prefix(keep);
      whiteSpaceBefore = true;
    }
    tokens.whiteSpaceBefore = false;
  }

  void Piece(std::u16string_view piece, const FontStyle& style, bool whiteSpaceBefore) {
    const Size extent = m_measure.TextExtent(piece, style);
    if (whiteSpaceBefore) m_x += *m_spaceWidth;
    if (m_x + extent.width > m_width && whiteSpaceBefore) {
      if (m_options.wordBreak) {
        NewLine(m_lineHeight);
      } else {
        m_width = m_x + extent.width;
      }
    }
    // Subscripts sit on the line's bottom, superscripts on its top.
    const std::int64_t top = (m_style & kSubscript) != 0 ? m_y + m_lineHeight - extent.height : m_y;
    const bool underline = (m_style & kUnderline) != 0;
    if (whiteSpaceBefore && underline && m_lastUnderlined && m_x >= *m_spaceWidth) {
      // The underline runs on under the space between two underlined words.
      m_layout.runs.push_back({{ClampToInt(m_x - *m_spaceWidth), ClampToInt(top)}, u" ", style, m_colour});
    }
    m_layout.runs.push_back({{ClampToInt(m_x), ClampToInt(top)}, std::u16string(piece), style, m_colour});
    m_lastUnderlined = underline;
    m_x += extent.width;
    m_widest = std::max(m_widest, m_x);
  }

  const TextMeasure& m_measure;
  const MarkupOptions m_options;
  std::int64_t m_width;
  const Colour m_textColour;
  Colour m_colour;
  std::vector<Colour> m_colours;
  const std::int64_t m_lineHeight;
  unsigned m_style = 0;
  unsigned m_selectedStyle = 0;
  std::optional<std::int64_t> m_spaceWidth;  // of the selected style; none before the first word
  bool m_lastUnderlined = false;  // the piece before was underlined
  std::int64_t m_x = 0;
  std::int64_t m_y = 0;
  std::int64_t m_widest = 0;
  MarkupLayout m_layout;
};

}  // namespace

MarkupLayout LayoutMarkup(std::u16string_view markup, int width, const TextMeasure& measure,
                          const MarkupOptions& options, Colour textColour) {
  return Layouter(measure, options, width, textColour).Run(markup);
}

void DrawMarkup(Canvas& canvas, const MarkupLayout& layout, Point origin) {
  for (const MarkupRun& run : layout.runs) {
    const Point at{ClampToInt(std::int64_t{origin.x} + run.origin.x), ClampToInt(std::int64_t{origin.y} + run.origin.y)};
    canvas.DrawText(at, run.text, run.style, run.colour);
  }
}

}  // namespace zv::ui
