// An image list of pixmaps for the custom controls that show pictures by index.
#pragma once

#include "ui/html_list.h"

#include <QPixmap>

#include <vector>

namespace zv::ui {

class QtImageList final : public HtmlListImages {
 public:
  // Returns the new image's index.
  int Add(QPixmap pixmap);

  int Count() const override { return static_cast<int>(m_pixmaps.size()); }
  std::optional<Size> ImageSize(int image) const override;
  // Paints only on a QtCanvas.
  void Draw(Canvas& canvas, int image, Point origin) const override;

 private:
  std::vector<QPixmap> m_pixmaps;
};

}  // namespace zv::ui
