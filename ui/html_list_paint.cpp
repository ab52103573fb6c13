// How the HTML list paints its items.
#include "ui/html_list.h"

#include "ui/markup_text.h"

namespace zv::ui {
namespace {

constexpr Colour kWhite = Colour::Rgb(255, 255, 255);
constexpr Colour kShadow = Colour::Rgb(160, 160, 160);
constexpr Colour kDarkShadow = Colour::Rgb(105, 105, 105);
constexpr Colour kLight = Colour::Rgb(227, 227, 227);
constexpr Colour kCheckMark = Colour::Rgb(0, 0, 0);

// A sunken check box: two frames, a white well and, when checked, a tick of three-pixel-high strokes.
void DrawCheckBox(Canvas& canvas, const Rect& box, bool checked) {
  DrawFrame3d(canvas, box, kShadow, kWhite);
  // Each frame takes one pixel per side, so a box of 16 pixels keeps a well of 12.
  const Rect inner{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
  DrawFrame3d(canvas, inner, kDarkShadow, kLight);
  canvas.FillSolid({inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1}, kWhite);
  if (!checked) return;
  // The strokes start 7, 8 and 9 pixels below the box's top, then climb back to 5 at the seventh
  // column.
  constexpr int kStrokeTops[] = {2, 3, 4, 3, 2, 1, 0};
  for (int column = 0; column < 7; ++column) {
    const Point top{box.left + 4 + column, box.top + 5 + kStrokeTops[column]};
    canvas.DrawLine(top, {top.x, top.y + 3}, kCheckMark);
  }
}

// Every other pixel of the rectangle's border.
void DrawFocusFrame(Canvas& canvas, const Rect& rect, Colour colour) {
  if (rect.IsEmpty()) return;
  const auto dot = [&](int x, int y) {
    // The pattern follows client coordinates; comparing with 0 also works for the negative sums of
    // an item scrolled above the top edge.
    if ((x + y) % 2 == 0) canvas.FillSolid({x, y, x + 1, y + 1}, colour);
  };
  for (int x = rect.left; x < rect.right; ++x) {
    dot(x, rect.top);
    dot(x, rect.bottom - 1);
  }
  // The corners belong to the rows above, hence one pixel less at both ends.
  for (int y = rect.top + 1; y < rect.bottom - 1; ++y) {
    dot(rect.left, y);
    dot(rect.right - 1, y);
  }
}

}  // namespace

void HtmlList::Paint(Canvas& canvas, const Rect& clip) const {
  canvas.FillSolid({0, 0, m_clientWidth, m_pageHeight}, backColour);
  // A running top saves calling ItemRect, which adds up the heights from the first item each time.
  int y = -m_scrollPos;
  for (const HtmlListItem& item : m_items) {
    const Rect rect{0, y, m_clientWidth, y + item.height};
    DrawItem(canvas, rect, item, item.index == m_selected, clip);
    y += item.height;
  }
}

void HtmlList::DrawItem(Canvas& canvas, const Rect& rect, const HtmlListItem& item, bool selected,
                        const Rect& clip) const {
  if (rect.bottom < clip.top || clip.bottom < rect.top) return;
  canvas.FillSolid(rect, selected ? selectionColour : backColour);
  if ((m_style & HTMLLIST_SEPARATORS) != 0) {
    canvas.FillSolid({rect.left, rect.top, rect.left + 1, rect.bottom}, kShadow);
    canvas.FillSolid({rect.left, rect.bottom - 1, rect.right, rect.bottom}, kShadow);
  }
  const bool checkBoxes = (m_style & HTMLLIST_CHECKBOXES) != 0;
  int x = rect.left;
  if (checkBoxes) {
    DrawCheckBox(canvas, CheckBoxRect(rect), item.checkState);
    // The image then starts at 16 + 10 = 26, right where the check box ends.
    x += 16;
  }
  // Every image of a list has the size of its first.
  std::optional<Size> imageSize;
  if (HasImages()) {
    imageSize = m_images->ImageSize(0);
    if (imageSize) {
      m_images->Draw(canvas, item.image, {x + 10, rect.top + rect.Height() / 2 - imageSize->height / 2});
    }
  }
  Rect text = rect;
  // For an image 32 wide without check boxes the text starts at 32 + 20 + 5 = 57, which is 15
  // pixels after the image's right edge at 42.
  if (imageSize && imageSize->width > 0 && imageSize->height > 0) text.left += imageSize->width + 20;
  text.left += checkBoxes ? 21 : 5;
  // This is the upper half of the 10 pixels MeasureItem adds; a fixed height has no such
  // allowance.
  if (!item.fixedHeight) text.top += 5;
  if (item.format == HTMLLIST_FORMAT_HTML) {
    text.right -= 10;
    const MarkupLayout layout = LayoutMarkup(item.text, text.Width(), m_measure, MarkupOptions{}, textColour);
    DrawMarkup(canvas, layout, {text.left, text.top});
  }
  // Drawn last, so that neither background nor text covers it.
  if (m_hasFocus && selected) DrawFocusFrame(canvas, rect, textColour);
}

}  // namespace zv::ui
