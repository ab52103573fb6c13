// Stand-ins for the exclude-list dialog: a list that keeps its items, a file held in memory that can refuse
// to be written, icons by name, a folder picker that answers what the test says, and one volume's drive paths.
#pragma once

#include "controlpanel/exclude_list_dlg.h"

#include <deque>
#include <map>
#include <set>

namespace zvtest {

// Answers the exclude-list dialog's ports from plain public fields and records what the dialog
// does to them. A test fills the inputs first (selected, lines, writable, answers), runs the
// dialog, then reads the outputs: items and counters on the view, written on the file, titles on
// the picker. The two free functions supply strings by id and turn a folder into a drive path;
// they keep no state.
class RecordingExcludeView : public zv::ExcludeListView, public zv::ui::MessageBoxPort {
 public:
  struct Item {
    std::u16string text;
    std::optional<int> icon;
  };

  void CentreOnParent() override { ++centred; }
  int ItemCount() override { return static_cast<int>(items.size()); }
  std::u16string ItemText(int index) override { return items.at(index).text; }
  int AppendItem(const std::u16string& text, std::optional<int> icon) override {
    items.push_back({text, icon});
    return ItemCount() - 1;
  }
  void SetItem(int index, const std::u16string& text, std::optional<int> icon) override {
    items.at(index).text = text;
    // No icon means no change here, not removal: an item with icon 1 that gets new text and
    // nullopt keeps 1.
    if (icon) items.at(index).icon = icon;
  }
  // The items behind the deleted one move down by one: deleting 0 from A, B, C leaves B at 0.
  // Whoever deletes several by index must go from the highest down, as selected keeps its old
  // numbers.
  void DeleteItem(int index) override { items.erase(items.begin() + index); }
  // The set hands the indices out in ascending order without duplicates, whatever order a test
  // inserted them in.
  std::vector<int> SelectedItems() override { return {selected.begin(), selected.end()}; }
  void FocusList() override { ++focused; }
  void EditLabel(int index) override { editing.push_back(index); }
  void SizeColumnToContent() override { ++columnSized; }
  void End(int result) override { ended.push_back(result); }
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    messages.push_back(request);
    return zv::ui::MessageAnswer::Ok;
  }

  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> texts;
    for (const Item& item : items) texts.push_back(item.text);
    return texts;
  }

  std::vector<Item> items;
  std::set<int> selected;
  std::vector<int> editing;
  std::vector<int> ended;
  std::vector<zv::ui::MessageRequest> messages;
  int centred = 0;
  int focused = 0;
  int columnSized = 0;
};

class MemoryExcludeFile : public zv::ExcludeListFile {
 public:
  std::optional<std::vector<std::u16string>> ReadLines() override { return lines; }
  bool Rewrite(const std::u16string& text) override {
    if (!writable) return false;
    // A refused write returns before this, so written still holds the last text that was accepted.
    // ReadLines does not see it: lines stays as the test set it.
    written = text;
    return true;
  }
  std::u16string Path() override { return u"/var/lib/zenvaro/exclude.ini"; }

  std::optional<std::vector<std::u16string>> lines;
  bool writable = true;
  std::optional<std::u16string> written;
};

// Icons by name: 1 for an existing path (a name starting with '/'), 2 for a kind known by its extension.
class NameIcons : public zv::FileIconPort {
 public:
  std::optional<int> SmallIconIndex(const std::u16string& path, bool byKind) override {
    if (!byKind) return !path.empty() && path[0] == u'/' ? std::optional<int>(1) : std::nullopt;
    return path.find(u'.') != std::u16string::npos ? std::optional<int>(2) : std::nullopt;
  }
};

class AnsweringPicker : public zv::FolderPickerPort {
 public:
  std::optional<std::u16string> ChooseFolder(const std::u16string& title) override {
    titles.push_back(title);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<std::u16string>> answers;
  std::vector<std::u16string> titles;
};

inline std::u16string ExcludeString(unsigned id) {
  switch (id) {
    case zv::IDS_EXCLUDE_FOLDER_TITLE: return u"Select location to exclude:";
    case zv::IDS_EXCLUDE_NEW_MASK: return u"<<enter file mask>>";
    case zv::IDS_EXCLUDE_SAVE_FAILED: return u"Could not save to %s.";
    case zv::IDS_EXCLUDE_NOT_ON_VOLUME: return u"%s is on no volume.";
    default: return u"";
  }
}

// One volume, V:, whose folders are below /vol.
inline std::optional<std::u16string> VolumeDrivePath(const std::u16string& folder) {
  const std::u16string root = u"/vol";
  // The character after the prefix must be a slash or absent: /vol and /vol/a pass, while /volume
  // shares the first four characters and is refused.
  if (folder.compare(0, root.size(), root) != 0 || (folder.size() > root.size() && folder[root.size()] != u'/'))
    return std::nullopt;
  std::u16string drive = u"V:" + folder.substr(root.size());
  for (char16_t& c : drive)
    if (c == u'/') c = u'\\';
  // /vol alone gives just V: and still needs the backslash of the root; /vol/a has already become
  // V:\a.
  return drive.size() == 2 ? drive + u'\\' : drive;
}

}  // namespace zvtest
