/*
 * Fills two program lists, one from a scan of shortcut folders and one from the priority file, and
 * writes the second back on save. OnInitDialog scans first, since loading moves programs out of
 * the found list. The scan dispatches window messages, so OnCancel can run in the middle of it;
 * m_closed carries that back and stops the work. m_loaded keeps OnSave from writing before the
 * file has been read.
 */
#include "controlpanel/program_list_dlg.h"

#include "common/application_line.h"
#include "controlpanel/shortcut_scan.h"

#include <cmath>

namespace zv {

namespace {

// Loading moves programs below and above this value to the accelerated list; one at exactly 10 is
// not moved.
constexpr int kNeutralPriority = 10;
// Saved for an accelerated program that the file gave no priority.
constexpr int kNewPriority = 1000;

std::u16string ReplaceFirst(std::u16string text, std::u16string_view mark, std::u16string_view value) {
  const size_t at = text.find(mark);
  if (at != std::u16string::npos) text.replace(at, mark.size(), value);
  return text;
}

}  // namespace

CProgramListDlg::CProgramListDlg(ProgramListPorts ports, bool hasSearchDialog)
    : m_ports(std::move(ports)),
      m_hasSearchDialog(hasSearchDialog),
      m_found(ProgramListSide::Found, m_ports.view, m_ports.resolve),
      m_accelerated(ProgramListSide::Accelerated, m_ports.view, m_ports.resolve) {
  // Each control needs the other, so they are linked only once both are constructed.
  m_found.SetPartner(m_accelerated);
  m_accelerated.SetPartner(m_found);
}

void CProgramListDlg::OnInitDialog() {
  if (!ScanForApplications()) return;
  LoadApplicationPriorities();
  if (m_hasSearchDialog) m_ports.view.HideSearchWindow();
  m_hasSearchDialog = false;
}

bool CProgramListDlg::ScanForApplications() {
  // m_closed is read after the dispatch, so a cancel handled in this very call already returns
  // false.
  const auto beforeEach = [this] {
    m_ports.view.DispatchWaitingMessages();
    return !m_closed;
  };
  const auto onFile = [this](const std::u16string& path) {
    m_filesSeen += 1;
    // The number of files is not known ahead, so the bar follows the logarithm: 1 file gives 0,
    // 100 give 46, 1000 give 69.
    if (m_hasSearchDialog) m_ports.view.SetSearchProgress(static_cast<int>(std::log(double(m_filesSeen)) * 10));
    m_found.AddApplication(path, true, kNeutralPriority);
  };
  for (const auto& folder : m_ports.scanFolders)
    if (!ScanFolder(folder, beforeEach, onFile)) return false;
  if (m_hasSearchDialog) m_ports.view.SetSearchProgress(100);
  return !m_closed;
}

int CProgramListDlg::MoveToAccelerated(const std::u16string& path, int priority) {
  std::u16string source = path;
  const int found = m_found.FindApplication(path);
  // The source is copied before the delete, which makes the index stale. A program that was not
  // found by the scan is added by its path from the file.
  if (found >= 0) {
    // The accelerated item keeps the shortcut's name and icon.
    source = m_found.GetSource(found);
    m_found.DeleteApplication(found);
  }
  return m_accelerated.AddApplication(source, false, priority);
}

void CProgramListDlg::LoadApplicationPriorities() {
  std::vector<std::u16string> lines;
  if (!m_ports.file.ReadLines(&lines)) {
    // A failed read still counts as loaded, so saving stays possible.
    m_loaded = true;
    return;
  }
  for (auto& text : lines) {
    FileLine line{text, ApplicationLinePriority(text), std::nullopt, false};
    if (const auto program = ApplicationLineProgram(text)) line.program = std::u16string(*program);
    m_lines.push_back(std::move(line));
  }
  // Programs below 10 are added before those above it, whatever their order in the file. When a
  // program has several lines, the last priority is the one kept.
  for (auto& line : m_lines) {
    if (!line.priority || !line.program) continue;
    m_priorities[ProgramKey(*line.program)] = *line.priority;
    if (*line.priority < kNeutralPriority) line.shown = MoveToAccelerated(*line.program, *line.priority) >= 0;
  }
  for (auto& line : m_lines) {
    if (!line.priority || !line.program || *line.priority <= kNeutralPriority) continue;
    line.shown = MoveToAccelerated(*line.program, *line.priority) >= 0;
  }
  m_loaded = true;
}

std::u16string CProgramListDlg::SavedText() const {
  std::u16string text;
  for (const auto& item : m_accelerated.Items()) {
    // This finds a priority only because ProgramKey yields the same form as the item's target.
    const auto known = m_priorities.find(item.entry.target);
    const int priority = known != m_priorities.end() ? known->second : kNewPriority;
    const std::string number = std::to_string(priority);
    text += std::u16string(number.begin(), number.end()) + u" " + item.entry.target + u"\n";
  }
  // A line the dialog did not show stays as it was, unless its program is in a list now: the user's lists
  // decide for those.
  for (const auto& line : m_lines) {
    // A shown line was either written above from the list or taken out of it by the user.
    if (line.shown) continue;
    if (line.program &&
        (m_found.FindApplication(*line.program) >= 0 || m_accelerated.FindApplication(*line.program) >= 0))
      continue;
    text += line.text + u"\n";
  }
  return text;
}

void CProgramListDlg::OnSave() {
  if (!m_loaded || m_closed) return;  // the lists are not complete before the file is loaded
  std::u16string cause;
  if (!m_ports.file.Rewrite(SavedText(), &cause)) {
    std::u16string message = ReplaceFirst(m_ports.text(IDS_PROGRAMS_SAVE_FAILED), u"%1", m_ports.file.Path());
    message = ReplaceFirst(std::move(message), u"%2", cause);
    m_ports.messages.ShowMessage(
        {message, ui::kControlPanelCaption, ui::MessageIcon::Error, ui::MessageButtons::Ok});
    // The dialog stays open with its lists intact, so the user can try again.
    return;
  }
  CloseDialog(1);
}

void CProgramListDlg::OnCancel() {
  if (!m_closed) CloseDialog(2);
}

void CProgramListDlg::OnHelp() { m_ports.help.Open(u"Zenvaro.chm", u"::/config/application-priority.html"); }

void CProgramListDlg::CloseDialog(int result) {
  // Set before End, so a scan still on the stack stops when control returns to it.
  m_closed = true;
  m_ports.badShortcuts.SaveBadShortcuts();
  m_ports.view.End(result);
}

}  // namespace zv
