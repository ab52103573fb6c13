/*
 * Cuts markup into words and tags by moving one position through the text, and reads the colour
 * out of a font tag. Next skips white space, takes one token and leaves the position just behind
 * it; token texts are views into the caller's markup and hold only while that lives. FontTagColour
 * expects a font start tag's text as Next returned it.
 */
#include "ui/markup_tokens.h"

#include <algorithm>
#include <array>

namespace zv::ui {
namespace {

struct TagName {
  std::u16string_view name;
  MarkupTag tag;
  bool takesAttributes;
  // Block tags take the white space on both sides of them; the others leave it to the words
  // around.
  bool block;
};

constexpr std::array<TagName, 10> kTags{{
    {u"b", MarkupTag::Bold, false, false},
    {u"br", MarkupTag::LineBreak, false, true},
    {u"em", MarkupTag::Italic, false, false},
    {u"font", MarkupTag::Font, true, false},
    {u"i", MarkupTag::Italic, false, false},
    {u"p", MarkupTag::Paragraph, false, true},
    {u"strong", MarkupTag::Bold, false, false},
    {u"sub", MarkupTag::Subscript, false, false},
    {u"sup", MarkupTag::Superscript, false, false},
    {u"u", MarkupTag::Underline, false, false},
}};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

const TagName* FindTag(std::u16string_view name) {
  for (const TagName& t : kTags) {
    if (EqualsIgnoringCase(t.name, name)) return &t;
  }
  return nullptr;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  const char16_t l = Lower(c);
  if (l >= u'a' && l <= u'f') return l - u'a' + 10;
  return 0;
}

}  // namespace

std::optional<MarkupToken> MarkupTokenizer::Next() {
  const std::size_t size = m_markup.size();
  if (m_pos < size && IsSpace(m_markup[m_pos])) whiteSpaceBefore = true;
  while (m_pos < size && IsSpace(m_markup[m_pos])) ++m_pos;
  if (m_pos >= size) return std::nullopt;

  MarkupToken token;
  token.start = m_pos;
  std::size_t end = m_pos;
  // A word starts on a character that is neither white space nor "<", and a tag has its "<", so
  // the position moves on with every token and a loop over Next ends.
  if (m_markup[m_pos] != u'<') {
    while (end < size && !IsSpace(m_markup[end]) && m_markup[end] != u'<') ++end;
  } else {
    const bool endTag = m_pos + 1 < size && m_markup[m_pos + 1] == u'/';
    const std::size_t nameStart = m_pos + (endTag ? 2 : 1);
    std::size_t nameEnd = nameStart;
    // Stopping at "<" keeps an unclosed tag from swallowing the next one: "<b<i>" gives the word
    // "<b", then the tag "<i>".
    while (nameEnd < size && !IsSpace(m_markup[nameEnd]) && m_markup[nameEnd] != u'<' && m_markup[nameEnd] != u'>') {
      ++nameEnd;
    }
    const TagName* tag = FindTag(m_markup.substr(nameStart, nameEnd - nameStart));
    end = nameEnd;
    if (tag != nullptr && tag->takesAttributes && !endTag) {
      while (end < size && m_markup[end] != u'>' && m_markup[end] != u'<') ++end;
    } else if (tag != nullptr && (nameEnd >= size || m_markup[nameEnd] != u'>')) {
      tag = nullptr;  // "<b x>": not a tag this reader knows
    }
    if (end < size && m_markup[end] == u'>') ++end;
    if (tag != nullptr) {
      if (tag->block) whiteSpaceBefore = false;
      // In "a <b> c" the space before the tag has set the flag, so the one behind it adds nothing
      // and goes with the tag. In "a<b> c" it stays and sets the flag for "c".
      if (tag->block || whiteSpaceBefore) {
        while (end < size && IsSpace(m_markup[end])) ++end;
      }
      token.kind = endTag ? MarkupToken::Kind::EndTag : MarkupToken::Kind::StartTag;
      token.tag = tag->tag;
    } else if (endTag) {
      // An unknown end tag stays an end tag with MarkupTag::Unknown; an unknown start tag keeps
      // the default kind, Word.
      token.kind = MarkupToken::Kind::EndTag;
    }
  }
  token.text = m_markup.substr(token.start, end - token.start);
  m_pos = end;
  return token;
}

Colour ParseMarkupColour(std::u16string_view value) {
  if (!value.empty() && (value.front() == u'\'' || value.front() == u'"')) value.remove_prefix(1);
  if (!value.empty() && value.front() == u'#') value.remove_prefix(1);
  // Missing digits count as 0 from the right: "#1A2" gives red 26, green 32 (2 * 16 + 0) and blue
  // 0.
  const auto pair = [&](std::size_t i) {
    const int high = i < value.size() ? HexDigit(value[i]) : 0;
    const int low = i + 1 < value.size() ? HexDigit(value[i + 1]) : 0;
    return static_cast<std::uint8_t>(high * 16 + low);
  };
  return Colour::Rgb(pair(0), pair(2), pair(4));
}

std::optional<Colour> FontTagColour(std::u16string_view fontTag) {
  constexpr std::u16string_view kAttribute = u"color=";
  constexpr std::size_t kAfterName = 6;  // "<font" and one white space
  // This length also keeps the substr below within the text.
  if (fontTag.size() < kAfterName + kAttribute.size()) return std::nullopt;
  const std::u16string_view rest = fontTag.substr(kAfterName);
  if (!EqualsIgnoringCase(rest.substr(0, kAttribute.size()), kAttribute)) return std::nullopt;
  return ParseMarkupColour(rest.substr(kAttribute.size()));
}

}  // namespace zv::ui
