// What the viewer frame asks of its window, of the clipboard, and what it asks of the list view it shows
// (the statistics viewer's or the cache content viewer's presenter).
#pragma once

#include "platform/base/win_types.h"
#include "ui/geometry.h"

#include <string>
#include <vector>

namespace zv::viewers {

struct MenuItem {
  std::u16string text;  // "&" marks the mnemonic
  UINT command = 0;
};

struct AboutText {
  std::u16string caption;
  std::u16string title;
  std::u16string line;
  std::u16string ok;
};

class FrameView {
 public:
  virtual ~FrameView() = default;
  virtual void SetTitle(const std::u16string& title) = 0;
  // Closes the frame later, from the event loop; the program then ends.
  virtual void Close() = 0;
  // Modal, centred over the frame.
  virtual void ShowAbout(const AboutText& text) = 0;
  // A pop-up menu at a screen point, left-aligned; the chosen item's command comes back through
  // ViewerFrame::OnCommand, nothing when the menu is dismissed.
  virtual void TrackPopupMenu(const std::vector<MenuItem>& items, ui::Point screen) = 0;
};

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // Adds the text as Unicode text; the clipboard's other formats stay. False when the clipboard cannot be
  // had; it is then unchanged.
  virtual bool SetUnicodeText(const std::u16string& text) = 0;
};

// The list view of one viewer: it fills the frame's list and answers the user's input on it.
class ListViewHandler {
 public:
  virtual ~ListViewHandler() = default;
  // The window was made: the view fills the list.
  virtual void OnCreate() = 0;
  // The frame is closing: the view stops its work.
  virtual void OnDestroy() {}
  virtual void OnColumnClick(int column) = 0;
  // row -1: the click hit no row.
  virtual void OnDoubleClick(int row) = 0;
  // A key the accelerators did not take (virtual-key code).
  virtual void OnKeyDown(int key) = 0;
  virtual void OnContextMenu(ui::Point screen) = 0;
  // A command the frame does not handle itself; false when the view does not handle it either.
  virtual bool OnCommand(UINT command) = 0;
};

}  // namespace zv::viewers
