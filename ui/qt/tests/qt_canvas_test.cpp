/*
 * Checks the Qt canvas pixel by pixel on a small white image, and the text measure that goes with
 * it. A test passes its drawing as a function, gets the finished image back and reduces it to the
 * rectangle of pixels that are no longer white. Rectangles are half-open, with right and bottom
 * one past the last pixel, so their values can be compared directly with what was asked for.
 */
#include "ui/qt/qt_canvas.h"
#include "ui/qt/qt_text_measure.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using zv::ui::Colour;
using zv::ui::FontStyle;
using zv::ui::Point;
using zv::ui::Rect;

constexpr QRgb kWhite = 0xFFFFFFFF;

// Paints on a white 40 x 30 image through the canvas.
template <typename Paint>
QImage PaintImage(Paint paint) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  zv::ui::QtCanvas canvas(painter, QApplication::font());
  paint(canvas);
  // The painter must let go of the image before it is returned, as an image should not be copied
  // while it is being painted on.
  painter.end();
  return image;
}

// The pixels that are not white, as a rectangle.
Rect PaintedArea(const QImage& image) {
  // Starts inside out, so the first painted pixel sets all four sides. An image left white returns
  // {40, 30, 0, 0}.
  Rect area{image.width(), image.height(), 0, 0};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == kWhite) continue;
      area = {std::min(area.left, x), std::min(area.top, y), std::max(area.right, x + 1), std::max(area.bottom, y + 1)};
    }
  }
  return area;
}

TEST(QtCanvas, FillsExactlyTheRectangleInItsColour) {
  const QImage image = PaintImage([](zv::ui::Canvas& c) { c.FillSolid({3, 4, 10, 6}, Colour{0x00123456}); });
  EXPECT_EQ(PaintedArea(image), (Rect{3, 4, 10, 6}));
  // The lowest byte of the colour value is red: 0x00123456 has red 0x56, green 0x34 and blue 0x12.
  EXPECT_EQ(image.pixel(3, 4), qRgb(0x56, 0x34, 0x12));
}

TEST(QtCanvas, DrawsLinesUpToButNotIncludingTheirEnd) {
  struct Case {
    Point from, to;
    Rect expected;
  } cases[] = {
      {{2, 5}, {9, 5}, {2, 5, 9, 6}},    // rightwards
      {{9, 5}, {2, 5}, {3, 5, 10, 6}},   // leftwards
      {{4, 1}, {4, 20}, {4, 1, 5, 20}},  // downwards
      {{4, 20}, {4, 1}, {4, 2, 5, 21}},  // upwards
  };
  for (const Case& c : cases) {
    const QImage image = PaintImage([&](zv::ui::Canvas& canvas) { canvas.DrawLine(c.from, c.to, Colour{}); });
    EXPECT_EQ(PaintedArea(image), c.expected) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
  }
}

TEST(QtCanvas, DrawsTextBelowAndRightOfItsOriginWithinItsMeasuredExtent) {
  const zv::ui::QtTextMeasure measure(QApplication::font());
  for (const FontStyle style : {FontStyle{}, FontStyle{true, false, false}, FontStyle{false, true, true},
                                 FontStyle{.script = true}}) {
    const zv::ui::Size extent = measure.TextExtent(u"Hq", style);
    const QImage image = PaintImage([&](zv::ui::Canvas& c) { c.DrawText({5, 3}, u"Hq", style, Colour{}); });
    const Rect area = PaintedArea(image);
    // Needed before the bounds below, because the inside-out area of a blank image would satisfy
    // all of them.
    ASSERT_FALSE(area.IsEmpty());
    EXPECT_GE(area.left, 5);
    EXPECT_GE(area.top, 3);
    EXPECT_LE(area.right, 5 + extent.width + 1);  // an italic glyph may lean a pixel out
    EXPECT_LE(area.bottom, 3 + extent.height);
  }
}

TEST(QtTextMeasure, MeasuresWidthByTextAndStyleAndHeightAsTheLineHeight) {
  const zv::ui::QtTextMeasure measure(QApplication::font());
  const zv::ui::Size empty = measure.TextExtent(u"", {});
  const zv::ui::Size one = measure.TextExtent(u"M", {});
  const zv::ui::Size four = measure.TextExtent(u"MMMM", {});
  EXPECT_EQ(empty.width, 0);
  // Even empty text has the height of a line.
  EXPECT_GT(empty.height, 0);
  EXPECT_EQ(one.height, empty.height);
  EXPECT_GT(one.width, 0);
  EXPECT_NEAR(four.width, 4 * one.width, 3);  // advances may be fractions of a pixel
  EXPECT_GT(measure.TextExtent(u"MMMM", {true, false, false}).width, four.width);
  const zv::ui::Size script = measure.TextExtent(u"MMMM", {.script = true});
  EXPECT_LT(script.width, four.width);
  // The script style shrinks the font itself, so the line becomes lower as well as narrower.
  EXPECT_LT(script.height, four.height);
}

}  // namespace
