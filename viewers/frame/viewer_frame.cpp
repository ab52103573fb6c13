/*
 * Routes window input either to the frame's own actions or to the attached list view handler. A
 * key stroke goes through the accelerator table into OnCommand, which serves exit, about, copy and
 * select-all itself and passes other commands on. The handler pointer is the shared state: each
 * forwarding method tests it, so input before SetListView or after Destroy is dropped.
 */
#include "viewers/frame/viewer_frame.h"

#include "common/module_version.h"
#include "platform/base/utf.h"
#include "ui/resource_string.h"
#include "viewers/frame/frame_ids.h"

#include <string>
#include <utility>

namespace zv::viewers {

namespace {

std::u16string VersionText() {
  DWORD ms = 0;
  DWORD ls = 0;
  if (!GetModuleVersion(ms, ls)) return {};
  return Utf8ToUtf16(std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
                     "." + std::to_string(ls & 0xFFFF));
}

}  // namespace

ViewerFrame::ViewerFrame(FrameView& view, ClipboardPort& clipboard, ui::MessageBoxPort& messages,
                         std::vector<Accelerator> accelerators, UINT selectAllCommand)
    : m_view(view),
      m_clipboard(clipboard),
      m_messages(messages),
      m_accelerators(std::move(accelerators)),
      m_selectAllCommand(selectAllCommand) {}

// The default title is set first, so a handler that calls SetTitle from its OnCreate keeps its
// own.
void ViewerFrame::Create() {
  m_view.SetTitle(ui::ResourceString(IDR_MAINFRAME));
  if (m_handler) m_handler->OnCreate();
}

void ViewerFrame::Destroy() {
  // The pointer is cleared before the call, so input arriving while OnDestroy runs no longer
  // reaches the handler, and a repeated Destroy does nothing.
  ListViewHandler* handler = std::exchange(m_handler, nullptr);
  if (handler) handler->OnDestroy();
}

bool ViewerFrame::PreTranslateKey(const KeyStroke& stroke) {
  const auto command = TranslateAccelerator(m_accelerators, stroke);
  if (!command) return false;
  // A matched stroke counts as taken whatever OnCommand does with it; the handler's own result is
  // not passed back.
  OnCommand(*command);
  return true;
}

void ViewerFrame::OnKeyDown(int key) {
  if (m_handler) m_handler->OnKeyDown(key);
}

void ViewerFrame::OnCommand(UINT command) {
  if (command == ID_APP_EXIT) {
    m_view.Close();
  } else if (command == ID_APP_ABOUT) {
    ShowAbout();
  } else if (command == ID_EDIT_COPY) {
    CopySelectionToClipboard();
  } else if (command == m_selectAllCommand) {
    SelectAllItems();
  } else if (m_handler) {
    m_handler->OnCommand(command);
  }
}

void ViewerFrame::OnColumnClick(int column) {
  if (m_handler) m_handler->OnColumnClick(column);
}

void ViewerFrame::OnDoubleClick(int row) {
  if (m_handler) m_handler->OnDoubleClick(row);
}

void ViewerFrame::OnContextMenu(ui::Point screen) {
  if (m_handler) m_handler->OnContextMenu(screen);
}

void ViewerFrame::SetTitle(const std::u16string& title) { m_view.SetTitle(title); }

ui::MessageAnswer ViewerFrame::ShowMessage(const std::u16string& text, ui::MessageIcon icon,
                                           ui::MessageButtons buttons) {
  return m_messages.ShowMessage({text, ui::ResourceString(IDR_MAINFRAME), icon, buttons});
}

void ViewerFrame::TrackPopupMenu(const std::vector<MenuItem>& items, ui::Point screen) {
  m_view.TrackPopupMenu(items, screen);
}

void ViewerFrame::CopySelectionToClipboard() { m_clipboard.SetUnicodeText(m_list.SelectionText()); }

void ViewerFrame::SelectAllItems() { m_list.SelectAll(); }

void ViewerFrame::ShowAbout() {
  m_view.ShowAbout({ui::ResourceString(IDS_ABOUT_CAPTION), ui::ResourceString(IDR_MAINFRAME),
                    FormatString(ui::ResourceString(IDS_ABOUT_LINE), VersionText()),
                    ui::ResourceString(IDS_ABOUT_OK)});
}

std::u16string FormatString(const std::u16string& pattern, const std::u16string& value) {
  const auto at = pattern.find(u"%s");
  if (at == std::u16string::npos) return pattern;
  return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

}  // namespace zv::viewers
