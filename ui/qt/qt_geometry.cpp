/*
 * Builds a styled variant of a font; script text shrinks to seven tenths of its size.
 */
#include "ui/qt/qt_geometry.h"

#include <algorithm>

namespace zv::ui {

QFont StyledFont(QFont font, const FontStyle& style) {
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  if (style.script) {
    // Qt gives a pixel size of -1 for fonts sized in points. 12 pixels become 8, rounded down.
    if (font.pixelSize() > 0) {
      font.setPixelSize(std::max(1, font.pixelSize() * 7 / 10));
    } else {
      font.setPointSizeF(font.pointSizeF() * 0.7);
    }
  }
  return font;
}

}  // namespace zv::ui
