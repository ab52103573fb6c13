// One list of the applications-priority dialog: the programs it shows, one entry per item, and the rules that
// decide which item stands for a program. Each list knows its partner, the other list of the dialog: a program
// added to one leaves the other, which is how a drag from one list to the other moves it.
#pragma once

#include "controlpanel/program_list_view.h"
#include "controlpanel/resolve_program.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

using ProgramResolver = std::function<bool(std::u16string_view path, ResolvedProgram* out)>;

class CProgramListControl {
 public:
  // The found list keeps its items sorted by text; the accelerated list puts each new item on top.
  CProgramListControl(ProgramListSide side, ProgramListView& view, ProgramResolver resolve);

  void SetPartner(CProgramListControl& partner) { m_partner = &partner; }

  // The item's index, or -1 when nothing was added. While scanning, installers and uninstallers are refused
  // and an item with an icon location stays against a later one.
  int AddApplication(std::u16string_view path, bool scanning, int priority);
  // The index of the item of the program, searched from the last; -1 when there is none.
  int FindApplication(std::u16string_view path) const;
  const std::u16string& GetTarget(int index) const { return m_items.at(size_t(index)).entry.target; }
  const std::u16string& GetSource(int index) const { return m_items.at(size_t(index)).entry.source; }
  void DeleteApplication(int index);

  const std::vector<ProgramItem>& Items() const { return m_items; }
  // Each dropped path added by hand at the neutral priority; other files add nothing.
  void DropFiles(const std::vector<std::u16string>& paths);
  // The sources of the items at the rows, top to bottom: what a drag from this list carries.
  std::vector<std::u16string> DragSources(std::vector<int> rows) const;
  // The item's program, shortened in the middle to fit 80 characters.
  std::u16string ToolTip(int index) const;

 private:
  int InsertPosition(const std::u16string& text) const;

  const ProgramListSide m_side;
  ProgramListView& m_view;
  ProgramResolver m_resolve;
  CProgramListControl* m_partner = nullptr;
  std::vector<ProgramItem> m_items;
};

// The program's key: its path in upper case.
std::u16string ProgramKey(std::u16string_view path);

}  // namespace zv
