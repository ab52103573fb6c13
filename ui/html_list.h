// The HTML list: a vertical list of items of different heights, each an optional image, an optional check box
// and a markup text, scrolled by pixels, with one selected item. This is the control's whole logic (layout, paint,
// hit tests, keys, scrolling, notifications); a window forwards its input here and paints through a Canvas.
#pragma once

#include "platform/base/win_types.h"
#include "ui/canvas.h"
#include "ui/colour.h"
#include "ui/geometry.h"
#include "ui/text_measure.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

// Style bits.
inline constexpr DWORD HTMLLIST_CHECKBOXES = 1;
inline constexpr DWORD HTMLLIST_SEPARATORS = 2;
inline constexpr DWORD HTMLLIST_IMAGES = 4;

// Item text formats: markup is the only one laid out; an item of another format has no height of its own.
inline constexpr int HTMLLIST_FORMAT_HTML = 1;

// Notification codes.
inline constexpr int HTMLLIST_CREATED = 0;
inline constexpr int HTMLLIST_SELCHANGED = 1;    // a click or an arrow key; index -1 after a click beside the items
inline constexpr int HTMLLIST_LBUTTONDOWN = 2;   // before the hit test
inline constexpr int HTMLLIST_RBUTTONDOWN = 3;
inline constexpr int HTMLLIST_CHECKCHANGED = 5;  // the item's new state in checkState
inline constexpr int HTMLLIST_KEYDOWN = 6;       // the owner answers true when it handled the key

struct HtmlListNotify {
  int controlId = 0;
  int code = 0;
  int index = -1;
  std::optional<std::u16string> text;  // the item's text; none when the notification names no item's text
  bool checkState = false;
  WORD key = 0;  // the virtual-key code of HTMLLIST_KEYDOWN
};

// The window that owns the list (its parent dialog or page) hears of clicks, selection, check boxes and keys.
class HtmlListOwner {
 public:
  virtual ~HtmlListOwner() = default;
  // The answer counts only for HTMLLIST_KEYDOWN: true means the owner handled the key and the list ignores it.
  virtual bool OnHtmlListNotify(const HtmlListNotify& notify) = 0;
};

// The pictures the items show, by index; the list does not own them.
class HtmlListImages {
 public:
  virtual ~HtmlListImages() = default;
  virtual int Count() const = 0;
  // The image's size; none for an index the list does not hold.
  virtual std::optional<Size> ImageSize(int image) const = 0;
  // Paints the image with its top-left corner at `origin`; nothing for an index the list does not hold.
  virtual void Draw(Canvas& canvas, int image, Point origin) const = 0;
};

// The scroll bar's requests.
enum class HtmlListScroll { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack };

struct HtmlListItem {
  int index = 0;
  int height = 0;
  bool fixedHeight = false;  // the caller gave the height: never re-measured, no top margin for the text
  int format = HTMLLIST_FORMAT_HTML;
  std::u16string text;
  int image = 0;
  bool checkState = false;
};

class HtmlList {
 public:
  // The measure lays the items' markup out in the list's font; it must outlive the list.
  HtmlList(const TextMeasure& measure, HtmlListOwner* owner);

  static constexpr Colour kSelectionColour = Colour::Rgb(127, 202, 254);

  // Takes the window's control id and tells the owner the list exists.
  void Create(int controlId);

  void SetStyle(DWORD style);
  DWORD Style() const { return m_style; }
  void SetImageList(const HtmlListImages* images);
  // Appends an item and returns its index; a height of 0 means measure the text, any other fixes the height.
  int InsertItem(std::u16string_view text, int image, int format = HTMLLIST_FORMAT_HTML, int height = 0);
  void DeleteAllItems();
  // An index without item is ignored, and reads as unchecked.
  void SetCheck(int index, bool state);
  bool GetCheck(int index) const;

  int Count() const { return static_cast<int>(m_items.size()); }
  const HtmlListItem& Item(int index) const { return m_items.at(static_cast<std::size_t>(index)); }
  int Selected() const { return m_selected; }
  int TotalHeight() const { return m_totalHeight; }

  // The client area's size changed: every item not of a fixed height is measured again.
  void Resize(Size client);
  Size ClientSize() const { return {m_clientWidth, m_pageHeight}; }
  void SetFocus(bool hasFocus) { m_hasFocus = hasFocus; }

  // Scrolling by pixels: the position runs from 0 to ScrollMax(), where the last item's bottom meets the
  // client area's.
  int ScrollPos() const { return m_scrollPos; }
  int ScrollMax() const;
  void VScroll(HtmlListScroll request, int trackPos = 0);
  void MouseWheel(int delta);
  // Scrolls the item fully into view when it is not; an index without item is ignored.
  void EnsureVisible(int index);

  // Where the item is now, in client coordinates; empty for an index without item.
  Rect ItemRect(int index) const;
  // The item's check box square.
  static Rect CheckBoxRect(const Rect& itemRect);

  void LButtonDown(Point point);
  void RButtonDown();
  // True when the key was handled, by the owner or the list; false lets the window pass it on.
  bool KeyDown(WORD key);

  // Paints the client area; items entirely outside the clip rectangle are skipped.
  void Paint(Canvas& canvas, const Rect& clip) const;

  Colour textColour = Colour::Rgb(0, 0, 0);
  Colour backColour = Colour::Rgb(255, 255, 255);
  Colour selectionColour = kSelectionColour;

 private:
  void Recalculate();
  int MeasureItem(const HtmlListItem& item) const;
  void SetScrollPos(int pos);
  void Notify(int code, int index, std::optional<std::u16string> text, bool checkState, WORD key = 0);
  bool NotifyItem(int code, int index);
  bool ValidIndex(int index) const { return index >= 0 && index < Count(); }
  bool HasImages() const { return (m_style & HTMLLIST_IMAGES) != 0 && m_images != nullptr; }
  void DrawItem(Canvas& canvas, const Rect& rect, const HtmlListItem& item, bool selected, const Rect& clip) const;

  const TextMeasure& m_measure;
  HtmlListOwner* m_owner;
  const HtmlListImages* m_images = nullptr;
  std::vector<HtmlListItem> m_items;
  int m_controlId = 0;
  int m_selected = -1;
  int m_totalHeight = 0;
  int m_clientWidth = 0;
  int m_pageHeight = 0;
  int m_scrollPos = 0;
  bool m_hasFocus = false;
  DWORD m_style = 0;
};

}  // namespace zv::ui
