// The tray icon's frames, drawn rather than loaded: the program's plate with a gauge that fills with the last
// hit ratio (frames 0 to 16), and a paused plate while caching is off (frame 17).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zv::cp {

QPixmap TrayFramePixmap(int frame, int size);
QIcon TrayFrameIcon(int frame);

}  // namespace zv::cp
