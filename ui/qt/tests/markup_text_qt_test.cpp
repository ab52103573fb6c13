/*
 * Lays out one marked-up text with real Qt font metrics and checks that its runs stay inside the
 * width and do not overlap. The panel measures, lays out and paints with its own font, and the
 * test measures again with that same font, so the numbers are comparable. It ends with a
 * screenshot whose file must exist.
 */
#include "ui/markup_text.h"
#include "ui/qt/qt_canvas.h"
#include "ui/qt/qt_text_measure.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using zv::ui::MarkupLayout;
using zv::ui::MarkupRun;

constexpr int kMargin = 6;

// A white panel showing one markup text laid out in its width, as a list item shows it.
class MarkupPanel final : public QWidget {
 public:
  MarkupPanel(std::u16string markup, int width) : m_markup(std::move(markup)) {
    const zv::ui::QtTextMeasure measure(font());
    // The parameter has been moved from, so the member is read here. A width of 240 leaves 228 for
    // the text.
    m_layout = zv::ui::LayoutMarkup(m_markup, width - 2 * kMargin, measure, {}, zv::ui::Colour{});
    // The height follows from the wrapped text, so the layout has to come first.
    resize(width, m_layout.extent.height + 2 * kMargin);
  }
  const MarkupLayout& layout() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    zv::ui::QtCanvas canvas(painter, font());
    // Run positions count from the layout's own corner; the margin is added only when drawing.
    zv::ui::DrawMarkup(canvas, m_layout, {kMargin, kMargin});
  }

 private:
  std::u16string m_markup;
  MarkupLayout m_layout;
};

TEST(MarkupTextQt, WrapsStyledTextInsideItsWidthWithoutOverlap) {
  MarkupPanel panel(u"<b>Zenvaro</b> keeps the files your programs read most in a <font color=#0000C0>fast "
                    u"cache</font>.<br>Formulas: H<sub>2</sub>O and x<sup>2</sup>, <i>italic words</i> and "
                    u"<u>underlined words run on</u>.<p>A paragraph after a gap, with averyveryverylongwordthatmustbecut.",
                    240);
  const MarkupLayout& layout = panel.layout();
  // More than zero means that the text really wrapped; otherwise the checks below would prove
  // little.
  ASSERT_GT(layout.lastLineTop, 0);
  const zv::ui::QtTextMeasure measure(panel.font());
  for (std::size_t i = 0; i < layout.runs.size(); ++i) {
    const MarkupRun& run = layout.runs[i];
    const int right = run.origin.x + measure.TextExtent(run.text, run.style).width;
    EXPECT_LE(right, 240 - 2 * kMargin) << "clipped: " << QString::fromStdU16String(run.text).toStdString();
    // Only neighbours at the same height are compared, and a run that is a single space may reach
    // into the next one.
    if (i + 1 < layout.runs.size() && layout.runs[i + 1].origin.y == run.origin.y && run.text != u" ") {
      EXPECT_LE(right, layout.runs[i + 1].origin.x)
          << "overlaps the next: " << QString::fromStdU16String(run.text).toStdString();
    }
  }
  panel.show();
  const std::string file = zvtest::SaveScreenshot(panel, "ui", "markup-text", "wrapped");
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
