#include "ui/dialog_layout.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zv::ui {
namespace {

// Sums and products of pixel counts are taken in 64 bits and brought back into the range of an int, so that
// extreme offsets or proportions saturate instead of wrapping around.
int Saturate(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

bool Horizontal(AnchorEdge edge) { return edge == AnchorEdge::Left || edge == AnchorEdge::Right; }

int ClientExtent(Size client, AnchorEdge edge) { return Horizontal(edge) ? client.width : client.height; }

// Where the same edge of a client area of this size lies.
int ClientEdge(Size client, AnchorEdge edge) {
  return edge == AnchorEdge::Left || edge == AnchorEdge::Top ? 0 : ClientExtent(client, edge);
}

std::int64_t Proportion(Size client, AnchorEdge edge, int numerator, int scale) {
  return static_cast<std::int64_t>(ClientExtent(client, edge)) * numerator / scale;
}

int EdgeOf(const Rect& rect, AnchorEdge edge) {
  switch (edge) {
    case AnchorEdge::Left: return rect.left;
    case AnchorEdge::Top: return rect.top;
    case AnchorEdge::Right: return rect.right;
    case AnchorEdge::Bottom: return rect.bottom;
  }
  return rect.left;
}

EdgeAnchor& AnchorOf(ControlLayout& control, AnchorEdge edge) {
  switch (edge) {
    case AnchorEdge::Left: return control.left;
    case AnchorEdge::Top: return control.top;
    case AnchorEdge::Right: return control.right;
    case AnchorEdge::Bottom: return control.bottom;
  }
  return control.left;
}

// The edge as its anchor puts it; `current` when it has none.
int Place(const EdgeAnchor& anchor, int current, Size client, AnchorEdge edge, int scale) {
  switch (anchor.kind) {
    case EdgeAnchor::Kind::None: return current;
    case EdgeAnchor::Kind::ClientEdge: return Saturate(std::int64_t{ClientEdge(client, edge)} + anchor.offset);
    case EdgeAnchor::Kind::Proportional:
      return Saturate(Proportion(client, edge, anchor.numerator, scale) + anchor.offset);
  }
  return current;
}

// Lays out one dimension: `low`/`high` are the left/right or top/bottom edges of `rect`.
void LayOutSpan(int& low, int& high, const EdgeAnchor& lowAnchor, const EdgeAnchor& highAnchor, Size client,
                AnchorEdge lowEdge, AnchorEdge highEdge, int scale) {
  const std::int64_t extent = std::int64_t{high} - low;
  low = Place(lowAnchor, low, client, lowEdge, scale);
  high = Place(highAnchor, high, client, highEdge, scale);
  if (lowAnchor.kind == EdgeAnchor::Kind::None) low = Saturate(high - extent);
  else if (highAnchor.kind == EdgeAnchor::Kind::None) high = Saturate(low + extent);
  high = std::max(high, low);
}

}  // namespace

Rect LayOutControl(const ControlLayout& control, Size client, int scale, bool horizontal, bool vertical) {
  Rect rect = control.rect;
  if (horizontal) {
    LayOutSpan(rect.left, rect.right, control.left, control.right, client, AnchorEdge::Left, AnchorEdge::Right,
               scale);
  }
  if (vertical) {
    LayOutSpan(rect.top, rect.bottom, control.top, control.bottom, client, AnchorEdge::Top, AnchorEdge::Bottom,
               scale);
  }
  return rect;
}

void DialogLayout::Start(Size client) {
  m_minClient = client;
  m_lastClient = client;
}

bool DialogLayout::SetProportionScale(int scale) {
  if (scale <= 0) return false;
  m_scale = scale;
  return true;
}

ControlLayout& DialogLayout::Record(ControlKey control, const Rect& rect) {
  ControlLayout& layout = m_controls[control];
  layout.rect = rect;
  return layout;
}

void DialogLayout::AnchorToClient(ControlKey control, const Rect& rect, Size client, AnchorEdge edge) {
  const int position = EdgeOf(rect, edge);
  AnchorOf(Record(control, rect), edge) = {EdgeAnchor::Kind::ClientEdge,
                                           Saturate(std::int64_t{position} - ClientEdge(client, edge)), 0};
}

void DialogLayout::AnchorProportional(ControlKey control, const Rect& rect, Size client, AnchorEdge edge,
                                      int numerator) {
  const int position = EdgeOf(rect, edge);
  AnchorOf(Record(control, rect), edge) = {EdgeAnchor::Kind::Proportional,
                                           Saturate(position - Proportion(client, edge, numerator, m_scale)),
                                           numerator};
}

bool DialogLayout::Resize(Size client) {
  // A minimised dialog is not a size to lay out for, nor to remember as the last one: the size it comes back
  // at must be compared with the size it had before.
  if (client.width == 0 || client.height == 0) return false;
  const bool work = ComputeLayout(client);
  m_lastClient = client;
  return work;
}

bool DialogLayout::ComputeLayout(Size client) {
  if (m_controls.empty()) return false;
  // At the created size with the last size no larger, every control still stands where it was created.
  const bool horizontal = m_minClient.width < client.width || m_minClient.width < m_lastClient.width;
  const bool vertical = m_minClient.height < client.height || m_minClient.height < m_lastClient.height;
  if (!horizontal && !vertical) return false;
  // Each control depends only on its own anchors and the client size, so one pass reaches the fixed point.
  for (auto& [key, control] : m_controls) control.rect = LayOutControl(control, client, m_scale, horizontal, vertical);
  return true;
}

}  // namespace zv::ui
