// The applications-priority dialog's presenter: scans the Start menu folders into the found list (keeping the
// dialog alive while it runs on the dialog's thread), loads application.ini into the accelerated list, moves
// programs between the lists and saves. A save writes the accelerated list and keeps, unchanged, every line of
// the file the dialog could not show (a program that is absent for now, a line it cannot read), so an
// unrelated save never drops them.
#pragma once

#include "controlpanel/application_list_file.h"
#include "controlpanel/bad_shortcuts.h"
#include "controlpanel/program_list.h"
#include "ui/help_opener.h"
#include "ui/message_box.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct ProgramListPorts {
  ProgramListDlgView& view;
  ui::MessageBoxPort& messages;
  ui::HelpOpener& help;
  ApplicationListFile& file;
  BadShortcutList& badShortcuts;
  ProgramResolver resolve;
  std::vector<std::u16string> scanFolders;
  std::function<std::u16string(unsigned id)> text;
};

class CProgramListDlg {
 public:
  // hasSearchDialog: a search window shows the scan's progress and is hidden once the lists are filled.
  CProgramListDlg(ProgramListPorts ports, bool hasSearchDialog);

  // Scans, then loads application.ini; a cancel during the scan skips the rest of both.
  void OnInitDialog();
  void OnSave();
  void OnCancel();
  void OnHelp();

  CProgramListControl& List(ProgramListSide side) {
    return side == ProgramListSide::Found ? m_found : m_accelerated;
  }
  int FilesSeen() const { return m_filesSeen; }

 private:
  struct FileLine {
    std::u16string text;
    std::optional<int> priority;
    std::optional<std::u16string> program;
    bool shown = false;
  };

  bool ScanForApplications();
  void LoadApplicationPriorities();
  int MoveToAccelerated(const std::u16string& path, int priority);
  std::u16string SavedText() const;
  void CloseDialog(int result);

  ProgramListPorts m_ports;
  bool m_hasSearchDialog;
  CProgramListControl m_found;
  CProgramListControl m_accelerated;
  int m_filesSeen = 0;
  bool m_loaded = false;
  bool m_closed = false;
  std::map<std::u16string, int> m_priorities;  // by program key
  std::vector<FileLine> m_lines;
};

}  // namespace zv
