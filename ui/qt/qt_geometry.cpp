#include "ui/qt/qt_geometry.h"

namespace zv::ui {

QFont StyledFont(QFont font, const FontStyle& style) {
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

}  // namespace zv::ui
