// Points, sizes and rectangles of window pixels. A rectangle covers left..right-1 x top..bottom-1, so its width
// is right - left and one whose right is not beyond its left (or bottom beyond top) covers nothing.
#pragma once

namespace zv::ui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace zv::ui
