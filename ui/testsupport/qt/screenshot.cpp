/*
 * Paints a widget into a pixmap and writes it as a PNG file in the program's own folder, which is
 * created on demand.
 */
#include "ui/testsupport/qt/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zvtest {

std::string SaveScreenshot(QWidget& widget, const std::string& program, const std::string& window,
                           const std::string& state) {
  const QString folder = QString::fromUtf8(ZV_SCREENSHOT_DIR "/") + QString::fromStdString(program);
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) return {};
  const QString file = folder + "/" + QString::fromStdString(window + "-" + state + ".png");
  if (!widget.grab().save(file, "PNG")) return {};
  return file.toStdString();
}

}  // namespace zvtest
