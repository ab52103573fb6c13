// Rectangles and colours between the custom controls' types and Qt's.
#pragma once

#include "ui/colour.h"
#include "ui/font_style.h"
#include "ui/geometry.h"

#include <QColor>
#include <QFont>
#include <QRect>

namespace zv::ui {

inline QRect ToQRect(const Rect& rect) { return QRect(rect.left, rect.top, rect.Width(), rect.Height()); }
inline Rect FromQRect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}
inline QColor ToQColor(Colour colour) { return QColor(colour.Red(), colour.Green(), colour.Blue()); }

// The window's font in the style's variant.
QFont StyledFont(QFont font, const FontStyle& style);

}  // namespace zv::ui
