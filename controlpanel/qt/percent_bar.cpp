/*
 * Answers tooltip events with text made from the bar's value at that moment, so no tip needs
 * updating when the value changes; other events go to QProgressBar.
 */
#include "controlpanel/qt/percent_bar.h"

#include <QHelpEvent>
#include <QToolTip>

#include "controlpanel/tray_icon.h"
#include "ui/qt/qt_text.h"

namespace zv::cp {

QString PercentBar::ToolTipText() const { return ui::ToQString(PercentText(value())); }

bool PercentBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ToolTipText(), this);
    return true;
  }
  return QProgressBar::event(event);
}

}  // namespace zv::cp
