// LayoutMgr: makes a dialog resizable. The dialog cannot be made smaller than it was when the layout started,
// may show a size grip in its lower right corner, and its anchored controls move and stretch whenever it is
// resized. It watches the dialog's events ahead of the dialog's own handlers. The dialog keeps it (a member)
// and so outlives it.
#pragma once

#include "ui/dialog_layout.h"

#include <QObject>
#include <QPointer>
#include <QSizeGrip>
#include <QWidget>

#include <map>

namespace zv::ui {

class LayoutMgr : public QObject {
 public:
  // Call once the dialog's controls stand where they are created; the dialog's present size becomes its
  // minimum. A dialog inside another window gets no minimum and no grip.
  LayoutMgr(QWidget& dialog, bool showGripAtStart);
  ~LayoutMgr() override;

  LayoutMgr(const LayoutMgr&) = delete;
  LayoutMgr& operator=(const LayoutMgr&) = delete;

  // The control is the dialog's child whose objectName is the id. False when there is none.
  bool AnchorToClient(int controlId, AnchorEdge edge);
  bool AnchorProportional(int controlId, AnchorEdge edge, int numerator);
  bool SetProportionScale(int scale) { return m_layout.SetProportionScale(scale); }

  // Returns whether the grip was shown before.
  bool ShowSizeGrip(bool show);
  QSizeGrip* SizeGrip() const { return m_sizeGrip; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* Control(int controlId) const;
  void Anchor(QWidget& control, AnchorEdge edge);
  void ApplyLayout();

  QWidget& m_dialog;
  DialogLayout m_layout;
  std::map<DialogLayout::ControlKey, QPointer<QWidget>> m_controls;
  bool m_gripVisible = false;
  QPointer<QSizeGrip> m_sizeGrip;
};

}  // namespace zv::ui
