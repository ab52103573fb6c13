// The applications-priority dialog as its presenter sees it: two lists of programs, the search window's
// progress, and the dialog's end.
#pragma once

#include <string>

namespace zv {

enum class ProgramListSide { Found, Accelerated };

// Control ids of the dialog.
constexpr int IDC_PROGRAMS_SAVE = 1;
constexpr int IDC_PROGRAMS_CANCEL = 2;
constexpr int IDC_PROGRAMS_HELP = 9;
constexpr int IDC_PROGRAMS_SEARCH_PROGRESS = 1004;
constexpr int IDC_PROGRAMS_FOUND = 1037;
constexpr int IDC_PROGRAMS_ACCELERATED = 1038;
constexpr int IDC_PROGRAMS_FOUND_LABEL = 1044;
constexpr int IDC_PROGRAMS_ACCELERATED_LABEL = 1043;
constexpr int IDC_PROGRAMS_HINT = 1045;

// Save failed: the file and the cause.
constexpr unsigned IDS_PROGRAMS_SAVE_FAILED = 250;

struct ProgramEntry {
  std::u16string target;  // the program, upper case: the key of every comparison
  std::u16string source;  // the path the item was added with
  bool hasIconLocation = false;
};

struct ProgramItem {
  std::u16string text;  // the display name
  std::u16string icon;  // an icon file or theme name
  bool overlay = false; // a priority below 10
  ProgramEntry entry;
};

class ProgramListView {
 public:
  virtual ~ProgramListView() = default;
  virtual void InsertItem(ProgramListSide side, int index, const ProgramItem& item) = 0;
  virtual void DeleteItem(ProgramListSide side, int index) = 0;
};

class ProgramListDlgView : public ProgramListView {
 public:
  virtual void SetSearchProgress(int position) = 0;
  virtual void HideSearchWindow() = 0;
  // Runs the input and paint events waiting for the dialog's thread, so the windows stay alive while the
  // scan runs on that thread.
  virtual void DispatchWaitingMessages() = 0;
  virtual void End(int result) = 0;
};

}  // namespace zv
