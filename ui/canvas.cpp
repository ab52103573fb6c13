/*
 * Frames a rectangle with four one-pixel fills.
 */
#include "ui/canvas.h"

namespace zv::ui {

void DrawFrame3d(Canvas& canvas, const Rect& rect, Colour topLeft, Colour bottomRight) {
  if (rect.IsEmpty()) return;
  // Stops one pixel short: for {0, 0, 10, 5} this covers x 0 to 8, and the right edge's fill takes
  // x 9.
  canvas.FillSolid({rect.left, rect.top, rect.right - 1, rect.top + 1}, topLeft);
  canvas.FillSolid({rect.left, rect.top, rect.left + 1, rect.bottom - 1}, topLeft);
  canvas.FillSolid({rect.right - 1, rect.top, rect.right, rect.bottom}, bottomRight);
  canvas.FillSolid({rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottomRight);
}

}  // namespace zv::ui
