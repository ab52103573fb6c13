/*
 * Turns the dialog's events into changes of the rows and the rows into the saved file.
 * OnInitDialog loads the entries, the add, edit and remove handlers change rows only, and OnOk
 * writes them all at once. Cancelling therefore needs no undo.
 */
#include "controlpanel/exclude_list_dlg.h"

#include "platform/base/utf.h"

#include <algorithm>
#include <set>

namespace zv {

namespace {

// How much of the new-mask text marks an entry as not typed yet.
constexpr size_t kNewMaskPrefix = 6;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

// With 260 units and a high surrogate at index 258, the cut moves from 259 to 258 units.
std::u16string CutExcludeEntry(const std::u16string& entry) {
  if (entry.size() <= kMaxExcludeEntry) return entry;
  size_t length = kMaxExcludeEntry;
  if (IsHighSurrogate(entry[length - 1])) --length;  // its other half lies beyond the cut
  return entry.substr(0, length);
}

void CExcludeListDlg::OnInitDialog() {
  ExcludeListView& view = m_ports.View;
  view.CentreOnParent();
  std::set<std::u16string> seen;
  // A file that does not open gives an empty list, not an error.
  for (const std::u16string& line : m_ports.File.ReadLines().value_or(std::vector<std::u16string>{})) {
    // The first of equal lines stays; the comparison is exact, so case counts.
    if (!seen.insert(line).second) continue;
    // The path's own icon is tried first, then that of its kind, which serves masks and missing
    // paths.
    std::optional<int> icon = m_ports.Icons.SmallIconIndex(line, false);
    if (!icon) icon = m_ports.Icons.SmallIconIndex(line, true);
    view.AppendItem(line, icon);
  }
  view.SizeColumnToContent();
}

void CExcludeListDlg::OnAddFolder() {
  const std::optional<std::u16string> folder = m_ports.Folders.ChooseFolder(m_ports.LoadString(IDS_EXCLUDE_FOLDER_TITLE));
  if (!folder) return;
  const std::optional<std::u16string> entry = m_ports.DrivePath(*folder);
  if (!entry) {
    // The service never sees a file there, so an entry could exclude nothing.
    ShowError(IDS_EXCLUDE_NOT_ON_VOLUME, *folder);
    return;
  }
  // The row shows the path in the service's form, but the icon is looked up by the folder as
  // chosen.
  m_ports.View.AppendItem(*entry, m_ports.Icons.SmallIconIndex(*folder, false));
  m_ports.View.SizeColumnToContent();
}

void CExcludeListDlg::OnAddMask() {
  ExcludeListView& view = m_ports.View;
  view.FocusList();
  // The row exists before anything is typed; OnEndLabelEdit removes it again if the placeholder is
  // left.
  const int index = view.AppendItem(m_ports.LoadString(IDS_EXCLUDE_NEW_MASK), std::nullopt);
  view.SizeColumnToContent();
  view.EditLabel(index);
}

// Compares only the first units, so a placeholder changed further back still counts as not typed.
bool CExcludeListDlg::StartsLikeNewMask(const std::u16string& text) {
  const std::u16string mark = m_ports.LoadString(IDS_EXCLUDE_NEW_MASK).substr(0, kNewMaskPrefix);
  return text.compare(0, mark.size(), mark) == 0;
}

void CExcludeListDlg::OnEndLabelEdit(int index, const std::optional<std::u16string>& text) {
  ExcludeListView& view = m_ports.View;
  if (index < 0 || index >= view.ItemCount()) return;
  if (text) {
    if (!text->empty() && !StartsLikeNewMask(*text))
      view.SetItem(index, *text, m_ports.Icons.SmallIconIndex(*text, true));
    else
      view.DeleteItem(index);
  } else if (StartsLikeNewMask(view.ItemText(index))) {
    view.DeleteItem(index);
  }
}

void CExcludeListDlg::OnRemoveSelected() {
  std::vector<int> selected = m_ports.View.SelectedItems();
  std::sort(selected.rbegin(), selected.rend());  // from the bottom, so the others keep their places
  for (const int index : selected) m_ports.View.DeleteItem(index);
}

void CExcludeListDlg::OnOk(int notification) {
  if (notification != 0) return;
  ExcludeListView& view = m_ports.View;
  std::u16string text;
  // Entries are cut only in the saved text, not in the rows, and each ends with a line feed.
  for (int i = 0; i < view.ItemCount(); ++i) text += CutExcludeEntry(view.ItemText(i)) + u'\n';
  if (!m_ports.File.Rewrite(text)) {
    // Nothing was saved: the user may free the file and try again, or cancel.
    ShowError(IDS_EXCLUDE_SAVE_FAILED, m_ports.File.Path());
    return;
  }
  view.End(IDC_EXCLUDE_OK);
}

// The argument is inserted by plain replacement, so percent signs in a path have no effect.
void CExcludeListDlg::ShowError(unsigned id, const std::u16string& argument) {
  std::u16string message = m_ports.LoadString(id);
  const size_t slot = message.find(u"%s");
  if (slot != std::u16string::npos) message.replace(slot, 2, argument);
  m_ports.Messages.ShowMessage({message, ui::kControlPanelCaption, ui::MessageIcon::Error, ui::MessageButtons::Ok});
}

void CExcludeListDlg::OnCancel(int notification) {
  if (notification != 0) return;
  m_ports.View.End(IDC_EXCLUDE_CANCEL);
}

}  // namespace zv
