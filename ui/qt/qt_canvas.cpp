/*
 * Carries out the canvas's drawing calls on a QPainter. Lines and texts save the painter's state
 * and restore it, so whoever paints through Painter() in between finds pen, font and hints
 * unchanged.
 */
#include "ui/qt/qt_canvas.h"

#include "ui/qt/qt_geometry.h"
#include "ui/qt/qt_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <cstdlib>

namespace zv::ui {

QFont StyledFont(QFont font, const FontStyle& style) {
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

QtCanvas::QtCanvas(QPainter& painter, QFont font) : m_painter(painter), m_font(std::move(font)) {}

void QtCanvas::FillSolid(const Rect& rect, Colour colour) {
  if (rect.IsEmpty()) return;
  m_painter.fillRect(ToQRect(rect), ToQColor(colour));
}

void QtCanvas::DrawLine(Point from, Point to, Colour colour) {
  if (from == to) return;
  // Qt paints both ends of a line; stop one pixel short of `to` along the line's longer direction.
  const int dx = to.x - from.x;
  const int dy = to.y - from.y;
  QPoint last(to.x, to.y);
  // From (0, 0) to (10, 4) the last pixel is (9, 4), and to (-10, 4) it is (-9, 4). The longer
  // difference cannot be 0, since the points differ.
  if (std::abs(dx) >= std::abs(dy)) {
    last.rx() -= dx > 0 ? 1 : -1;
  } else {
    last.ry() -= dy > 0 ? 1 : -1;
  }
  m_painter.save();
  m_painter.setRenderHint(QPainter::Antialiasing, false);
  // A pen of width 0 stays one pixel wide under any scaling.
  m_painter.setPen(QPen(ToQColor(colour), 0));
  m_painter.drawLine(QPoint(from.x, from.y), last);
  m_painter.restore();
}

void QtCanvas::DrawText(Point origin, std::u16string_view text, const FontStyle& style, Colour colour) {
  const QFont font = StyledFont(m_font, style);
  m_painter.save();
  m_painter.setFont(font);
  m_painter.setPen(ToQColor(colour));
  // Qt places text by its baseline: with y 20 and an ascent of 11 it is drawn at 31.
  m_painter.drawText(QPoint(origin.x, origin.y + QFontMetrics(font).ascent()), ToQString(text));
  m_painter.restore();
}

}  // namespace zv::ui
