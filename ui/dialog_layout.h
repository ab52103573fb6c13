// The arithmetic of a resizable dialog: each control edge that follows the dialog is anchored to the same edge
// of the client area or to a fixed proportion of its width or height; every size change recomputes the
// controls' rectangles from those anchors. The client area's origin is (0, 0).
#pragma once

#include "ui/geometry.h"

#include <map>

namespace zv::ui {

enum class AnchorEdge { Left, Top, Right, Bottom };

struct EdgeAnchor {
  enum class Kind { None, ClientEdge, Proportional };
  Kind kind = Kind::None;
  int offset = 0;     // pixels from where the anchor puts the edge
  int numerator = 0;  // of the proportion, over the layout's scale
};

struct ControlLayout {
  EdgeAnchor left;
  EdgeAnchor top;
  EdgeAnchor right;
  EdgeAnchor bottom;
  Rect rect;  // in client coordinates, as last laid out
};

class DialogLayout {
 public:
  // Identifies a control: the window's own address, never dereferenced here.
  using ControlKey = const void*;

  static constexpr int kDefaultScale = 100;

  // The client size the dialog was created with: it is also the last size seen.
  void Start(Size client);

  // Sets the denominator of proportional anchors; refuses zero and negative scales and keeps the old one.
  bool SetProportionScale(int scale);
  int ProportionScale() const { return m_scale; }

  // The edge follows the same edge of the client area at its present distance. `rect` is the control's
  // rectangle now, `client` the client size now.
  void AnchorToClient(ControlKey control, const Rect& rect, Size client, AnchorEdge edge);
  // The edge follows numerator / scale of the client width (left, right) or height (top, bottom).
  void AnchorProportional(ControlKey control, const Rect& rect, Size client, AnchorEdge edge, int numerator);

  // The client area has the new size: recomputes the rectangles and tells whether the controls must be moved.
  // A zero width or height (a minimised dialog) leaves everything as it was.
  bool Resize(Size client);

  const std::map<ControlKey, ControlLayout>& Controls() const { return m_controls; }

 private:
  bool ComputeLayout(Size client);
  ControlLayout& Record(ControlKey control, const Rect& rect);

  std::map<ControlKey, ControlLayout> m_controls;
  int m_scale = kDefaultScale;
  Size m_minClient;
  Size m_lastClient;
};

// One control's rectangle in a client area of the given size. Only the dimensions marked as changed are laid
// out; an edge without anchor keeps the control's width or height; a control whose anchored edges cross is
// left empty at its left or top edge rather than inverted.
Rect LayOutControl(const ControlLayout& control, Size client, int scale, bool horizontal, bool vertical);

}  // namespace zv::ui
