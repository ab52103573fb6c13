/*
 * Runs a file drag through Qt: the source's file list becomes URLs, the allowed effects become Qt
 * actions, and the action Qt ends with is turned back into an effect and a result code.
 */
#include "ui/qt/qt_drag_drop.h"

#include "ui/hdrop.h"
#include "ui/qt/qt_text.h"

#include <QDrag>
#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace zv::ui {

std::unique_ptr<QMimeData> MakeDragMimeData(const CDragDropSource& source) {
  STGMEDIUM medium;
  if (source.GetData(CDragDropSource::HDropFormat(), &medium) != S_OK || medium.data == nullptr) return nullptr;
  QList<QUrl> urls;
  for (const std::u16string& path : ReadHDrop(*medium.data)) urls.push_back(QUrl::fromLocalFile(ToQString(path)));
  auto mime = std::make_unique<QMimeData>();
  mime->setUrls(urls);
  return mime;
}

// Effects are bit flags and combine: copy with move gives both actions, and other bits are
// dropped.
Qt::DropActions ToDropActions(DWORD effects) {
  Qt::DropActions actions = Qt::IgnoreAction;
  if ((effects & DROPEFFECT_COPY) != 0) actions |= Qt::CopyAction;
  if ((effects & DROPEFFECT_MOVE) != 0) actions |= Qt::MoveAction;
  if ((effects & DROPEFFECT_LINK) != 0) actions |= Qt::LinkAction;
  return actions;
}

DWORD FromDropAction(Qt::DropAction action) {
  switch (action) {
    case Qt::CopyAction: return DROPEFFECT_COPY;
    case Qt::MoveAction:
    // Qt's name for a move the target carries out itself; the caller sees a plain move.
    case Qt::TargetMoveAction: return DROPEFFECT_MOVE;
    case Qt::LinkAction: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
  }
}

HRESULT QtDragDropLoop::DoDragDrop(CDragDropSource& source, DWORD allowedEffects, DWORD* effect) {
  std::unique_ptr<QMimeData> mime = MakeDragMimeData(source);
  // Nothing is written to `effect` here, so it has a meaning only after the other two results.
  if (mime == nullptr) return E_FAIL;
  // Qt deletes the drag once it is over.
  auto* drag = new QDrag(&m_dragSource);
  // The drag takes ownership of the data.
  drag->setMimeData(mime.release());
  // Returns only when the drag is over.
  const Qt::DropAction action = drag->exec(ToDropActions(allowedEffects));
  *effect = FromDropAction(action);
  return action == Qt::IgnoreAction ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

}  // namespace zv::ui
