/*
 * Copies the old formats into fresh mime data first, because setMimeData replaces the whole
 * content and takes ownership of what it is given.
 */
#include "viewers/frame/qt/qt_clipboard.h"

#include "ui/qt/qt_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zv::viewers {

bool QtClipboard::SetUnicodeText(const std::u16string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  auto data = std::make_unique<QMimeData>();
  if (const QMimeData* old = clipboard->mimeData())
    for (const QString& format : old->formats()) data->setData(format, old->data(format));
  // Set last, so it replaces an old plain text copied above.
  data->setText(ui::ToQString(text));
  clipboard->setMimeData(data.release());
  return true;
}

}  // namespace zv::viewers
