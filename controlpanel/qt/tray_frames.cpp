/*
 * Paints a frame with all measures derived from the requested size, so that each resolution is
 * drawn at its own scale. TrayFrameIcon collects the same frame in six sizes, from which Qt picks
 * the one that fits.
 */
#include "controlpanel/qt/tray_frames.h"

#include <QPainter>

#include <algorithm>

#include "controlpanel/status_view.h"

namespace zv::cp {

QPixmap TrayFramePixmap(int frame, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's content is undefined; without this the corners outside the rounded plate could
  // show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool off = frame == TRAY_FRAME_CACHING_OFF;
  const QColor plate = off ? QColor(0x9e, 0x9e, 0x9e) : QColor(0xef, 0x6c, 0x00);
  // One pixel at size 16, four at 64. The stroke is centred on the outline, so the plate is inset
  // by half of it to stay inside the pixmap.
  const qreal pen = std::max(1.0, size / 16.0);
  painter.setPen(QPen(plate.darker(150), pen));
  painter.setBrush(plate);
  painter.drawRoundedRect(QRectF(pen / 2, pen / 2, size - pen, size - pen), size * 0.18, size * 0.18);

  // The gauge: a well at the bottom, filled from the left by the frame's share.
  const QRectF well(size * 0.16, size * 0.58, size * 0.68, size * 0.24);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3e, 0x27, 0x23));
  painter.drawRect(well);
  if (off) {
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(size * 0.34, size * 0.14, size * 0.1, size * 0.36));
    painter.drawRect(QRectF(size * 0.56, size * 0.14, size * 0.1, size * 0.36));
  } else {
    // Frame 4 of 16 fills a quarter of the well. Frames out of range are drawn as empty or full.
    const qreal share = std::clamp(frame, 0, TRAY_FRAME_LAST_RATIO) / qreal(TRAY_FRAME_LAST_RATIO);
    painter.setBrush(QColor(0x7c, 0xff, 0x4f));
    painter.drawRect(QRectF(well.left(), well.top(), well.width() * share, well.height()));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(6, size * 4 / 10));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, size * 0.08, size, size * 0.48), Qt::AlignCenter, "Z");
  }
  return pixmap;
}

QIcon TrayFrameIcon(int frame) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(TrayFramePixmap(frame, size));
  return icon;
}

}  // namespace zv::cp
