/*
 * Turns an image index into a coloured plate with a short text, and an overlay number into a round
 * badge on top of it. DeviceIcon starts from DeviceImage's pixmap, and measures scale with the
 * requested size, so one routine serves small and large pictures.
 */
#include "controlpanel/qt/device_images.h"

#include <QPainter>

#include "controlpanel/device_images.h"

namespace zv::cp {

namespace {

struct Plate {
  int image;
  const char* text;
  QColor colour;
};

constexpr int PLATE_COUNT = 9;
const Plate PLATES[PLATE_COUNT] = {
    {IMAGE_SYSTEM_MEMORY, "RAM", QColor(0x2e, 0x7d, 0x32)},
    {IMAGE_REMOVABLE, "USB", QColor(0x15, 0x65, 0xc0)},
    {IMAGE_HARD_DISK, "HDD", QColor(0x5d, 0x40, 0x37)},
    {IMAGE_UNMANAGED_MEMORY, "AMC", QColor(0x6a, 0x1b, 0x9a)},
    {IMAGE_USB_FLASH_DRIVE, "USB", QColor(0x15, 0x65, 0xc0)},
    {IMAGE_MEMORY_CARD_DRIVE, "SD", QColor(0x00, 0x83, 0x8f)},
    {IMAGE_SOLID_STATE_DRIVE, "SSD", QColor(0x37, 0x47, 0x4f)},
    {IMAGE_HARD_DISK_DRIVE, "HDD", QColor(0x5d, 0x40, 0x37)},
    {IMAGE_PROGRAM, "ZV", QColor(0xef, 0x6c, 0x00)},
};

// An unknown index gets the last row of the table, so the program's plate has to stay last.
const Plate& PlateOf(int image) {
  for (const Plate& p : PLATES)
    if (p.image == image) return p;
  return PLATES[PLATE_COUNT - 1];
}

QColor BadgeColour(int overlay) {
  switch (overlay) {
    case OVERLAY_DISABLED: return QColor(0x9e, 0x9e, 0x9e);
    case OVERLAY_LOADED: return QColor(0x43, 0xa0, 0x47);
    default: return QColor(0xfb, 0x8c, 0x00);
  }
}

}  // namespace

QPixmap DeviceImage(int image, int size) {
  const Plate& plate = PlateOf(image);
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // At size 32 the plate starts at 1.92, 6.4 and measures 28.16 by 19.2.
  const QRectF body(size * 0.06, size * 0.2, size * 0.88, size * 0.6);
  painter.setPen(QPen(plate.colour.darker(140), qMax(1.0, size / 24.0)));
  painter.setBrush(plate.colour);
  painter.drawRoundedRect(body, size * 0.1, size * 0.1);
  QFont font = painter.font();
  font.setBold(true);
  // Whole-number arithmetic with a floor: size 64 gives 19 pixels, while size 16 gives 4 and is
  // raised to 6.
  font.setPixelSize(qMax(6, size * 3 / 10));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(body, Qt::AlignCenter, QString::fromLatin1(plate.text));
  return pixmap;
}

QIcon DeviceIcon(int image, int overlay, int size) {
  QPixmap pixmap = DeviceImage(image, size);
  if (overlay > 0) {
    // The painter lives only in this block, so it has finished with the pixmap before the icon
    // takes it.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 32 the badge is 13.44 across and starts at 17.56, one pixel short of the right and
    // bottom edges.
    const qreal d = size * 0.42;
    painter.setPen(QPen(Qt::white, qMax(1.0, size / 20.0)));
    painter.setBrush(BadgeColour(overlay));
    painter.drawEllipse(QRectF(size - d - 1, size - d - 1, d, d));
  }
  return QIcon(pixmap);
}

}  // namespace zv::cp
