// Drags of files through Qt: the data object's CF_HDROP block becomes file URLs (text/uri-list), and the
// window system's drag loop is QDrag's.
#pragma once

#include "ui/drag_drop_source.h"

#include <Qt>

#include <memory>

class QMimeData;
class QWidget;

namespace zv::ui {

// The files the source offers, as a drop target gets them; none when it offers no file list.
std::unique_ptr<QMimeData> MakeDragMimeData(const CDragDropSource& source);

Qt::DropActions ToDropActions(DWORD effects);
DWORD FromDropAction(Qt::DropAction action);

// Qt ends the drag as the drop source would: Escape cancels, and the release drops only where the target
// accepted.
class QtDragDropLoop final : public DragDropLoop {
 public:
  // The widget the drag starts from; it must outlive the drag.
  explicit QtDragDropLoop(QWidget& dragSource) : m_dragSource(dragSource) {}

  HRESULT DoDragDrop(CDragDropSource& source, DWORD allowedEffects, DWORD* effect) override;

 private:
  QWidget& m_dragSource;
};

}  // namespace zv::ui
