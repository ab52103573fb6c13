/*
 * Checks the pixels of a one-pixel 3D frame on a canvas that records its fills. Right and bottom
 * are exclusive, so for {10, 20, 16, 24} the last column is 15 and the last row 23.
 */
#include "ui/canvas.h"

#include "ui/testsupport/recording_canvas.h"

#include <gtest/gtest.h>

namespace {

using zv::ui::Colour;
using zv::ui::Rect;

constexpr Colour kLight = Colour::Rgb(1, 1, 1);
constexpr Colour kDark = Colour::Rgb(2, 2, 2);

TEST(DrawFrame3d, PaintsTheEdgesInsideTheRectangleWithTheBottomRightOwningSharedCorners) {
  zvtest::RecordingCanvas canvas;
  // Fills the rectangle in a third colour first, so that a frame painting over the inside would
  // show.
  canvas.FillSolid({10, 20, 16, 24}, Colour::Rgb(9, 9, 9));
  zv::ui::DrawFrame3d(canvas, {10, 20, 16, 24}, kLight, kDark);

  struct Case {
    int x, y;
    Colour expected;
  } cases[] = {
      {10, 20, kLight}, {14, 20, kLight}, {10, 22, kLight},  // top and left edges
      {15, 20, kDark},  {10, 23, kDark},  {15, 23, kDark},   // the corners they share with right and bottom
      {15, 21, kDark},  {12, 23, kDark},                      // right and bottom edges
      {12, 21, Colour::Rgb(9, 9, 9)},                        // the inside stays as it was
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canvas.ColourAt(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  EXPECT_EQ(canvas.ColourAt(16, 21), std::nullopt);  // nothing outside
  EXPECT_EQ(canvas.ColourAt(12, 24), std::nullopt);
}

TEST(DrawFrame3d, AnEmptyRectangleGetsNoFrame) {
  // No width, no height, and a right edge left of the left one: a reversed rectangle counts as
  // empty, and not even a zero-sized fill may be recorded.
  for (const Rect rect : {Rect{5, 5, 5, 9}, Rect{5, 5, 9, 5}, Rect{9, 5, 5, 9}}) {
    zvtest::RecordingCanvas canvas;
    zv::ui::DrawFrame3d(canvas, rect, kLight, kDark);
    EXPECT_TRUE(canvas.fills.empty());
  }
}

}  // namespace
