// Markup text: words with a handful of HTML-like tags (b, strong, i, em, u, sub, sup, font color, br, p),
// laid out word by word, wrapping at the right edge of a width, and drawn or only measured.
// "&lt;", "&gt;", "&amp;" and "&quot;" in words stand for the characters themselves, so that text from
// outside (a volume label) shows as it is.
#pragma once

#include "ui/canvas.h"
#include "ui/colour.h"
#include "ui/font_style.h"
#include "ui/geometry.h"
#include "ui/text_measure.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

struct MarkupOptions {
  bool wordBreak = true;    // wrap at the width; without it a line grows wider instead
  bool singleLine = false;  // br and p break no line
};

// One piece of text in one style and colour.
struct MarkupRun {
  Point origin;  // its top-left corner, relative to the layout's
  std::u16string text;
  FontStyle style;
  Colour colour;
  bool operator==(const MarkupRun&) const = default;
};

struct MarkupLayout {
  std::vector<MarkupRun> runs;
  int lastLineTop = 0;  // 0 when everything fits on one line
  Size extent;          // the widest line, and the last line's bottom
};

// Lays the markup out in lines of `width` pixels (a negative width counts as 0) in the measure's font,
// text in `textColour` unless a font tag says otherwise. A word wider than a line is cut at the last
// character that fits and goes on in the next.
MarkupLayout LayoutMarkup(std::u16string_view markup, int width, const TextMeasure& measure,
                          const MarkupOptions& options, Colour textColour);

// Paints the layout with its top-left corner at `origin`.
void DrawMarkup(Canvas& canvas, const MarkupLayout& layout, Point origin);

}  // namespace zv::ui
