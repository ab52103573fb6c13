/*
 * Measures text as a single line in the styled variant of one font; the height comes from the font
 * alone, so empty text has it too.
 */
#include "ui/qt/qt_text_measure.h"

#include "ui/qt/qt_geometry.h"
#include "ui/qt/qt_text.h"

#include <QFontMetrics>

namespace zv::ui {

QtTextMeasure::QtTextMeasure(QFont font) : m_font(std::move(font)) {}

Size QtTextMeasure::TextExtent(std::u16string_view text, const FontStyle& style) const {
  const QFontMetrics metrics(StyledFont(m_font, style));
  return {metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

}  // namespace zv::ui
