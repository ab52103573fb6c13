/*
 * Stacks items from top to bottom and turns clicks, keys and scroll requests into a selection,
 * check states and a clamped scroll position. Heights are kept in the items and summed into a
 * total, which sets the scroll range; a change of size or style measures the items again and then
 * clamps the position. The owner hears of input and may empty the list during the call, so a click
 * checks its item index again before using it further.
 */
#include "ui/html_list.h"

#include "ui/markup_text.h"
#include "ui/virtual_keys.h"

#include <algorithm>

namespace zv::ui {
namespace {

constexpr int kScrollLine = 50;
constexpr int kWheelStep = 40;
constexpr int kCheckBoxSize = 16;

// The right and bottom edges lie outside, so a point on the border of two items hits the lower one
// alone.
bool Contains(const Rect& rect, Point point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

HtmlList::HtmlList(const TextMeasure& measure, HtmlListOwner* owner) : m_measure(measure), m_owner(owner) {}

void HtmlList::Create(int controlId) {
  m_controlId = controlId;
  Notify(HTMLLIST_CREATED, -1, std::nullopt, false);
}

void HtmlList::SetStyle(DWORD style) {
  m_style = style;
  Recalculate();
}

void HtmlList::SetImageList(const HtmlListImages* images) { m_images = images; }

int HtmlList::InsertItem(std::u16string_view text, int image, int format, int height) {
  HtmlListItem item;
  item.index = Count();
  item.format = format;
  item.text = std::u16string(text);
  item.image = image;
  item.fixedHeight = height != 0;
  // Measured at the current width; Resize measures again, so items may be added before the client
  // size is known.
  item.height = item.fixedHeight ? height : MeasureItem(item);
  m_totalHeight += item.height;
  m_items.push_back(std::move(item));
  return m_items.back().index;
}

void HtmlList::DeleteAllItems() {
  m_items.clear();
  m_totalHeight = 0;
  // An index kept past its item would select, check and scroll to an item that is not there.
  m_selected = -1;
  // The total is 0 by now, so this clamps the position back to 0.
  SetScrollPos(m_scrollPos);
}

void HtmlList::SetCheck(int index, bool state) {
  if (!ValidIndex(index)) return;
  m_items.at(static_cast<std::size_t>(index)).checkState = state;
}

bool HtmlList::GetCheck(int index) const { return ValidIndex(index) && Item(index).checkState; }

void HtmlList::Resize(Size client) {
  m_clientWidth = client.width;
  m_pageHeight = client.height;
  Recalculate();
}

void HtmlList::Recalculate() {
  m_totalHeight = 0;
  int index = 0;
  for (HtmlListItem& item : m_items) {
    item.index = index++;
    if (!item.fixedHeight) item.height = MeasureItem(item);
    m_totalHeight += item.height;
  }
  SetScrollPos(m_scrollPos);
}

// Lays the text out in the width left beside margins and image: a client 300 wide without check
// boxes or images leaves 300 - 5 - 10 = 285, as in DrawItem. The 10 added to the height are 5
// pixels above the text and 5 below.
int HtmlList::MeasureItem(const HtmlListItem& item) const {
  if (item.format != HTMLLIST_FORMAT_HTML) return 0;
  int imageRoom = 0;
  if (HasImages() && m_images->Count() > 0) {
    if (const std::optional<Size> image = m_images->ImageSize(item.image)) imageRoom = image->width + 20;
  }
  const int margin = 5 + ((m_style & HTMLLIST_CHECKBOXES) != 0 ? 26 : 0);
  const MarkupLayout layout =
      LayoutMarkup(item.text, m_clientWidth - margin - imageRoom - 10, m_measure, MarkupOptions{}, textColour);
  return layout.extent.height + 10;
}

int HtmlList::ScrollMax() const { return std::max(0, m_totalHeight - m_pageHeight); }

void HtmlList::SetScrollPos(int pos) { m_scrollPos = std::clamp(pos, 0, ScrollMax()); }

void HtmlList::VScroll(HtmlListScroll request, int trackPos) {
  const int max = ScrollMax();
  const int pos = m_scrollPos;
  switch (request) {
    case HtmlListScroll::LineDown:
    case HtmlListScroll::PageDown:
      // Page requests move by the same 50 pixels as line requests, and by less near the end: at
      // 100 of 120 the step is 20.
      if (pos < max) SetScrollPos(pos + std::min(kScrollLine, max - pos));
      break;
    case HtmlListScroll::LineUp:
    case HtmlListScroll::PageUp:
      if (pos > 0) SetScrollPos(pos - std::min(kScrollLine, pos));
      break;
    case HtmlListScroll::ThumbPosition:
    case HtmlListScroll::ThumbTrack:
      SetScrollPos(trackPos);
      break;
  }
}

void HtmlList::MouseWheel(int delta) {
  // Any turn scrolls one step, however far the wheel went.
  SetScrollPos(delta < 0 ? m_scrollPos + kWheelStep : m_scrollPos - kWheelStep);
}

void HtmlList::EnsureVisible(int index) {
  if (!ValidIndex(index)) return;
  const Rect rect = ItemRect(index);
  // ItemRect is relative to the client area; adding the position back gives the place in the whole
  // contents. With a page of 100 at position 0, an item at 90 with height 30 ends at 120, so the
  // list scrolls to 20.
  const int top = rect.top + m_scrollPos;
  if (top < m_scrollPos) {
    SetScrollPos(top);
  } else if (m_scrollPos + m_pageHeight < top + rect.Height()) {
    SetScrollPos(top + rect.Height() - m_pageHeight);
  }
}

Rect HtmlList::ItemRect(int index) const {
  if (!ValidIndex(index)) return {};
  int top = -m_scrollPos;
  for (int i = 0; i < index; ++i) top += Item(i).height;
  return {0, top, m_clientWidth, top + Item(index).height};
}

Rect HtmlList::CheckBoxRect(const Rect& itemRect) {
  const int left = itemRect.left + 10;
  const int top = itemRect.top + itemRect.Height() / 2 - kCheckBoxSize / 2;
  return {left, top, left + kCheckBoxSize, top + kCheckBoxSize};
}

void HtmlList::LButtonDown(Point point) {
  Notify(HTMLLIST_LBUTTONDOWN, -1, std::nullopt, false);
  // Cleared first and set after the owner has heard of the click, so during that call Selected()
  // is still -1.
  m_selected = -1;
  for (int index = 0; index < Count(); ++index) {
    const Rect rect = ItemRect(index);
    if (!Contains(rect, point)) continue;
    if ((m_style & HTMLLIST_CHECKBOXES) != 0 && Contains(CheckBoxRect(rect), point)) {
      SetCheck(index, !GetCheck(index));
      // A click on the check box toggles it and then goes on to select the item, unless the
      // owner's reaction removed it.
      if (!NotifyItem(HTMLLIST_CHECKCHANGED, index)) return;
    }
    if (!NotifyItem(HTMLLIST_SELCHANGED, index)) return;
    m_selected = index;
    return;
  }
  Notify(HTMLLIST_SELCHANGED, -1, std::nullopt, false);
}

void HtmlList::RButtonDown() { Notify(HTMLLIST_RBUTTONDOWN, -1, std::u16string(), false); }

bool HtmlList::KeyDown(WORD key) {
  HtmlListNotify notify{m_controlId, HTMLLIST_KEYDOWN, -1, std::nullopt, false, key};
  if (m_owner != nullptr && m_owner->OnHtmlListNotify(notify)) return true;
  const int last = Count() - 1;
  switch (key) {
    case VK_UP:
    case VK_DOWN:
      // An empty list has nothing to select or to scroll to.
      if (last < 0) return true;
      if (key == VK_UP) {
        m_selected = m_selected < 0 ? 0 : std::max(0, m_selected - 1);
      } else {
        m_selected = m_selected < 0 ? last : std::min(last, m_selected + 1);
      }
      EnsureVisible(m_selected);
      NotifyItem(HTMLLIST_SELCHANGED, m_selected);
      return true;
    case VK_SPACE:
      if ((m_style & HTMLLIST_CHECKBOXES) != 0 && ValidIndex(m_selected)) {
        SetCheck(m_selected, !GetCheck(m_selected));
        NotifyItem(HTMLLIST_CHECKCHANGED, m_selected);
      }
      // Space counts as handled even when there is nothing to toggle.
      return true;
    default:
      return false;
  }
}

void HtmlList::Notify(int code, int index, std::optional<std::u16string> text, bool checkState, WORD key) {
  if (m_owner == nullptr) return;
  m_owner->OnHtmlListNotify(HtmlListNotify{m_controlId, code, index, std::move(text), checkState, key});
}

bool HtmlList::NotifyItem(int code, int index) {
  const HtmlListItem& item = Item(index);
  // Text and state are passed as copies, so they outlive the item if the owner empties the list;
  // the reference must not be used after this call.
  Notify(code, index, item.text, item.checkState);
  // The owner may have emptied the list while it heard of the change.
  return ValidIndex(index);
}

}  // namespace zv::ui
