// The pictures of the device list's image indexes, drawn rather than loaded: a device kind or drive as a
// labelled plate, the cache state as a badge in its corner.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zv::cp {

QPixmap DeviceImage(int image, int size);
// The image with the overlay's badge (0: none).
QIcon DeviceIcon(int image, int overlay, int size);

}  // namespace zv::cp
