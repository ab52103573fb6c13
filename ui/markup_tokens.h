// Reading markup text (words and a handful of HTML-like tags) one token at a time. Markup comes from
// resources and translations, so anything malformed is read as text and every token is at least one
// character long.
#pragma once

#include "ui/colour.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::ui {

enum class MarkupTag { Unknown, Bold, LineBreak, Font, Italic, Paragraph, Subscript, Superscript, Underline };

struct MarkupToken {
  enum class Kind { Word, StartTag, EndTag };
  Kind kind = Kind::Word;
  MarkupTag tag = MarkupTag::Unknown;  // a start tag is always known: an unknown one is read as a word
  std::size_t start = 0;               // where the token begins in the markup
  std::u16string_view text;            // the whole token, with its "<", attributes and ">"
};

class MarkupTokenizer {
 public:
  explicit MarkupTokenizer(std::u16string_view markup) : m_markup(markup) {}

  // The next token, or nullopt at the end. A word runs up to white space or "<"; a tag is recognised by
  // its whole name, in any case; white space after a block tag, or after a tag that itself follows white
  // space, belongs to the tag.
  std::optional<MarkupToken> Next();

  // Whether white space came before the token just read. It stays set across tags and is cleared by block
  // tags; the reader clears it after a word.
  bool whiteSpaceBefore = false;

 private:
  std::u16string_view m_markup;
  std::size_t m_pos = 0;
};

// The colour of a "color" attribute value: an optional quote, an optional "#", then six hexadecimal digits
// as red, green and blue pairs. Anything else in their place, or missing, counts as 0.
Colour ParseMarkupColour(std::u16string_view value);

// The colour a font start tag sets: its text after "<font" and one white space begins with "color=" in any
// case. nullopt when it sets none.
std::optional<Colour> FontTagColour(std::u16string_view fontTag);

}  // namespace zv::ui
