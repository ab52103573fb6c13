// Test doubles of what the viewer frame talks to: a window that records titles, menus and about boxes, a
// clipboard that keeps its text (or refuses), message boxes that record and answer. RecordingFrame puts them
// together with a ViewerFrame, for tests of the list views.
#pragma once

#include "ui/message_box.h"
#include "viewers/frame/viewer_frame.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>
#include "ui/testsupport/recording_messages.h"

namespace zvtest {

class RecordingFrameView : public zv::viewers::FrameView {
 public:
  void SetTitle(const std::u16string& title) override { titles.push_back(title); }
  void Close() override { ++closes; }
  void ShowAbout(const zv::viewers::AboutText& text) override { abouts.push_back(text); }
  void TrackPopupMenu(const std::vector<zv::viewers::MenuItem>& items, zv::ui::Point screen) override {
    menus.push_back(items);
    menuPoints.push_back(screen);
  }

  std::u16string Title() const { return titles.empty() ? std::u16string() : titles.back(); }

  std::vector<std::u16string> titles;
  int closes = 0;
  std::vector<zv::viewers::AboutText> abouts;
  std::vector<std::vector<zv::viewers::MenuItem>> menus;
  std::vector<zv::ui::Point> menuPoints;
};

class RecordingClipboard : public zv::viewers::ClipboardPort {
 public:
  bool SetUnicodeText(const std::u16string& text) override {
    if (!available) return false;
    this->text = text;
    return true;
  }
  bool available = true;
  std::optional<std::u16string> text;
};

struct RecordingFrame {
  explicit RecordingFrame(std::vector<zv::viewers::Accelerator> accelerators, UINT selectAllCommand)
      : frame(view, clipboard, messages, std::move(accelerators), selectAllCommand) {}

  RecordingFrameView view;
  RecordingClipboard clipboard;
  RecordingMessages messages;
  zv::viewers::ViewerFrame frame;
};

// The list's rows, each as its cells.
std::vector<std::vector<std::u16string>> ListRows(const zv::viewers::ListModel& list);
// One column of every row, in list order.
std::vector<std::u16string> ListColumnTexts(const zv::viewers::ListModel& list, int column);

}  // namespace zvtest
