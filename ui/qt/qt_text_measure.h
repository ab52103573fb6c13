// Text extents in a widget's font.
#pragma once

#include "ui/text_measure.h"

#include <QFont>

namespace zv::ui {

class QtTextMeasure final : public TextMeasure {
 public:
  explicit QtTextMeasure(QFont font);

  Size TextExtent(std::u16string_view text, const FontStyle& style) const override;

 private:
  QFont m_font;
};

}  // namespace zv::ui
