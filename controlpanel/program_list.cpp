/*
 * Keeps a list of programs in m_items and mirrors each insertion and removal to the view at the
 * same index. Programs are compared by the upper-cased target that the resolver gives, while the
 * original path is kept as the source for drags and for adding again. AddApplication settles
 * duplicates in its own list first, then takes the program out of the partner list.
 */
#include "controlpanel/program_list.h"

#include "platform/base/upcase.h"

#include <algorithm>

namespace zv {

namespace {

constexpr size_t kToolTipChars = 80;  // with the terminator
constexpr int kNeutralPriority = 10;

std::u16string AsciiLower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

}  // namespace

std::u16string ProgramKey(std::u16string_view path) { return Upcase(path); }

CProgramListControl::CProgramListControl(ProgramListSide side, ProgramListView& view, ProgramResolver resolve)
    : m_side(side), m_view(view), m_resolve(std::move(resolve)) {}

// Finds the first item whose upper-cased text is not below the new one, so equal texts go in
// front: "beta" between "Alpha" and "Gamma" gets index 1.
int CProgramListControl::InsertPosition(const std::u16string& text) const {
  if (m_side == ProgramListSide::Accelerated) return 0;
  const std::u16string key = Upcase(text);
  const auto at = std::find_if(m_items.begin(), m_items.end(),
                               [&](const ProgramItem& item) { return Upcase(item.text) >= key; });
  return static_cast<int>(at - m_items.begin());
}

int CProgramListControl::AddApplication(std::u16string_view path, bool scanning, int priority) {
  ResolvedProgram program;
  if (!m_resolve(path, &program)) return -1;
  if (scanning) {
    const std::u16string name = AsciiLower(program.displayName);
    if (name.find(u"uninst") != std::u16string::npos || name.find(u"setup") != std::u16string::npos) return -1;
  }
  if (program.icon.empty()) return -1;
  const std::u16string target = ProgramKey(program.target);
  if (scanning && (target.find(u"UNINST") != std::u16string::npos || target.find(u"SETUP") != std::u16string::npos))
    return -1;

  // After a deletion the next item slides into place j, so j moves on only past items that do not
  // match.
  for (size_t j = 0; j < m_items.size();) {
    if (m_items[j].entry.target != target) {
      ++j;
      continue;
    }
    // Between two entries for one target, the one without an icon location is preferred. A scan
    // keeps such an item and replaces one that has a location; an addition by hand replaces the
    // item only if the new entry has none.
    if (scanning && !m_items[j].entry.hasIconLocation) return -1;
    if (!program.hasIconLocation || scanning) {
      DeleteApplication(static_cast<int>(j));
      continue;
    }
    return -1;
  }

  if (m_partner) {
    const int k = m_partner->FindApplication(target);
    if (k >= 0) {
      // A copy is needed, because GetSource returns a reference into the item that the next line
      // deletes. The program is then added from that source at priority 10, whatever path and
      // priority the caller gave.
      const std::u16string source = m_partner->GetSource(k);
      m_partner->DeleteApplication(k);
      return AddApplication(source, scanning, kNeutralPriority);
    }
  }

  ProgramItem item{program.displayName, program.icon, priority < kNeutralPriority,
                   ProgramEntry{target, std::u16string(path), program.hasIconLocation}};
  const int index = InsertPosition(item.text);
  m_items.insert(m_items.begin() + index, item);
  m_view.InsertItem(m_side, index, item);
  return index;
}

int CProgramListControl::FindApplication(std::u16string_view path) const {
  const std::u16string key = ProgramKey(path);
  // Testing i before the decrement lets the unsigned index reach 0 without wrapping.
  for (size_t i = m_items.size(); i-- > 0;)
    if (m_items[i].entry.target == key) return static_cast<int>(i);
  return -1;
}

// An index out of range, such as the -1 of a failed search, does nothing.
void CProgramListControl::DeleteApplication(int index) {
  if (index < 0 || size_t(index) >= m_items.size()) return;
  m_items.erase(m_items.begin() + index);
  m_view.DeleteItem(m_side, index);
}

void CProgramListControl::DropFiles(const std::vector<std::u16string>& paths) {
  // With scanning off, the name tests for installers do not apply.
  for (const auto& path : paths) AddApplication(path, false, kNeutralPriority);
}

std::vector<std::u16string> CProgramListControl::DragSources(std::vector<int> rows) const {
  std::sort(rows.begin(), rows.end());
  std::vector<std::u16string> sources;
  for (int row : rows)
    if (row >= 0 && size_t(row) < m_items.size()) sources.push_back(m_items[size_t(row)].entry.source);
  return sources;
}

std::u16string CProgramListControl::ToolTip(int index) const {
  if (index < 0 || size_t(index) >= m_items.size()) return {};
  const std::u16string& target = m_items[size_t(index)].entry.target;
  constexpr size_t room = kToolTipChars - 1;
  if (target.size() <= room) return target;
  // Keep the file name whole where it fits, as the shell's compaction does.
  constexpr std::u16string_view dots = u"...";
  const size_t slash = target.find_last_of(u"/\\");
  const size_t name = slash == std::u16string::npos ? target.size() : target.size() - slash;
  // The tail includes the slash. For 100 characters ending in a 20-character name, the tail is 20
  // and the head 79 - 3 - 20 = 56, giving 79 in all. A name over 76 characters leaves no head and
  // loses its own beginning.
  const size_t tail = std::min(name, room - dots.size());
  const size_t head = room - dots.size() - tail;
  return target.substr(0, head) + std::u16string(dots) + target.substr(target.size() - tail);
}

}  // namespace zv
