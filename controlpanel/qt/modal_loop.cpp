/*
 * Waits in a local event loop for the dialog's finished signal; a dialog that ended earlier must
 * be flagged, as its signal has already passed.
 */
#include "controlpanel/qt/modal_loop.h"

#include <QDialog>
#include <QEventLoop>

namespace zv {

void RunUntilFinished(QDialog& dialog, bool ended) {
  if (ended) return;
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace zv
