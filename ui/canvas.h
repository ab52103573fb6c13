// What the custom controls paint through: the window's surface during one paint. The controls' drawing logic
// knows only this, so tests record what it paints and the Qt views hand it a painter.
#pragma once

#include "ui/colour.h"
#include "ui/font_style.h"
#include "ui/geometry.h"

#include <string_view>

namespace zv::ui {

class Canvas {
 public:
  virtual ~Canvas() = default;

  // Fills the rectangle with one solid colour; an empty rectangle paints nothing.
  virtual void FillSolid(const Rect& rect, Colour colour) = 0;
  // A one-pixel line from `from` up to, not including, `to`.
  virtual void DrawLine(Point from, Point to, Colour colour) = 0;
  // One line of text in the window's font, its top-left corner at `origin`, on a transparent background.
  virtual void DrawText(Point origin, std::u16string_view text, const FontStyle& style, Colour colour) = 0;
};

// A one-pixel frame just inside the rectangle: its top and left edges in `topLeft`, its bottom and right
// edges in `bottomRight`, which own the corners they share with the others.
void DrawFrame3d(Canvas& canvas, const Rect& rect, Colour topLeft, Colour bottomRight);

}  // namespace zv::ui
