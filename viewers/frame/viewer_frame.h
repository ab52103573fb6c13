// The viewers' frame window: one report list filling its client area, the list view that fills it, the
// accelerator table, the about box and the list commands both viewers share (copy the selected rows, select
// every row). Messages carry the frame's title (string 128) as their caption.
#pragma once

#include "ui/message_box.h"
#include "viewers/frame/accelerators.h"
#include "viewers/frame/frame_view.h"
#include "viewers/frame/list_model.h"

#include <string>
#include <vector>

namespace zv::viewers {

class ViewerFrame {
 public:
  // accelerators: the program's whole table 128; selectAllCommand: its select-all command.
  ViewerFrame(FrameView& view, ClipboardPort& clipboard, ui::MessageBoxPort& messages,
              std::vector<Accelerator> accelerators, UINT selectAllCommand);

  // Before Create; the handler must outlive the frame's use of it (until OnDestroy).
  void SetListView(ListViewHandler* handler) { m_handler = handler; }
  ListModel& List() { return m_list; }
  const std::vector<Accelerator>& Accelerators() const { return m_accelerators; }

  // The window is up: title string 128, then the view fills the list.
  void Create();
  // The frame is closing: the view stops its work and is not used again. Once only.
  void Destroy();

  // Input from the window.
  // True when the accelerator table took the keys and sent its command.
  bool PreTranslateKey(const KeyStroke& stroke);
  void OnKeyDown(int key);
  void OnCommand(UINT command);
  void OnColumnClick(int column);
  void OnDoubleClick(int row);
  void OnContextMenu(ui::Point screen);

  // For the list views.
  void SetTitle(const std::u16string& title);
  ui::MessageAnswer ShowMessage(const std::u16string& text, ui::MessageIcon icon,
                                ui::MessageButtons buttons = ui::MessageButtons::Ok);
  void TrackPopupMenu(const std::vector<MenuItem>& items, ui::Point screen);
  void CopySelectionToClipboard();
  void SelectAllItems();
  void ShowAbout();

 private:
  FrameView& m_view;
  ClipboardPort& m_clipboard;
  ui::MessageBoxPort& m_messages;
  std::vector<Accelerator> m_accelerators;
  UINT m_selectAllCommand;
  ListViewHandler* m_handler = nullptr;
  ListModel m_list;
};

// The pattern with its first "%s" replaced by the value (the pattern unchanged when it has none).
std::u16string FormatString(const std::u16string& pattern, const std::u16string& value);

}  // namespace zv::viewers
