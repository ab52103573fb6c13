// The canvas of a paint event: a QPainter on the widget, with the widget's font for text.
#pragma once

#include "ui/canvas.h"

#include <QFont>

class QPainter;

namespace zv::ui {

class QtCanvas final : public Canvas {
 public:
  // The painter must outlive this canvas.
  QtCanvas(QPainter& painter, QFont font);

  void FillSolid(const Rect& rect, Colour colour) override;
  void DrawLine(Point from, Point to, Colour colour) override;
  void DrawText(Point origin, std::u16string_view text, const FontStyle& style, Colour colour) override;

  // For what paints beyond the canvas's own calls, such as pictures.
  QPainter& Painter() { return m_painter; }

 private:
  QPainter& m_painter;
  QFont m_font;
};

}  // namespace zv::ui
