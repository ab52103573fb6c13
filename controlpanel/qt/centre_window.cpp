/*
 * Centres by the window's current size, so callers settle the size with adjustSize before they
 * call it.
 */
#include "controlpanel/qt/centre_window.h"

#include <QScreen>
#include <QWidget>

namespace zv {

void CentreOverParent(QWidget& window) {
  const QRect area =
      window.parentWidget() ? window.parentWidget()->frameGeometry() : window.screen()->availableGeometry();
  window.move(area.center() - window.rect().center());
}

}  // namespace zv
