/*
 * Keeps pixmaps in the order they were added and paints them by index on a Qt canvas; an index out
 * of range has no size and paints nothing.
 */
#include "ui/qt/qt_image_list.h"

#include "ui/qt/qt_canvas.h"

#include <QPainter>

namespace zv::ui {

int QtImageList::Add(QPixmap pixmap) {
  m_pixmaps.push_back(std::move(pixmap));
  return Count() - 1;
}

std::optional<Size> QtImageList::ImageSize(int image) const {
  if (image < 0 || image >= Count()) return std::nullopt;
  // Logical size, not stored pixels: a 64 x 64 pixmap with a device pixel ratio of 2 gives 32 x
  // 32.
  const QSize size = m_pixmaps[static_cast<std::size_t>(image)].deviceIndependentSize().toSize();
  return Size{size.width(), size.height()};
}

void QtImageList::Draw(Canvas& canvas, int image, Point origin) const {
  auto* qtCanvas = dynamic_cast<QtCanvas*>(&canvas);
  if (qtCanvas == nullptr || image < 0 || image >= Count()) return;
  qtCanvas->Painter().drawPixmap(QPoint(origin.x, origin.y), m_pixmaps[static_cast<std::size_t>(image)]);
}

}  // namespace zv::ui
