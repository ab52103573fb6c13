// How much room text takes in the window's font, for the custom controls that lay text out.
#pragma once

#include "ui/font_style.h"
#include "ui/geometry.h"

#include <string_view>

namespace zv::ui {

class TextMeasure {
 public:
  virtual ~TextMeasure() = default;

  // The width of one line of text and the font's line height (also for empty text), as Canvas::DrawText
  // would paint it.
  virtual Size TextExtent(std::u16string_view text, const FontStyle& style) const = 0;
};

}  // namespace zv::ui
