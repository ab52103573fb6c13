/*
 * Stores the rows of a report list and tells one optional observer about changes to columns, rows,
 * cells and selection, each time after the change is made, so the observer can read the new state.
 * Selection flag, item data and sort key are kept inside the row and therefore move with it when
 * the list is sorted. A row index is valid only until the next sort or clearing.
 */
#include "viewers/frame/list_model.h"

#include <algorithm>

namespace zv::viewers {

namespace {

constexpr std::size_t kMaxCopiedCell = 259;
constexpr std::size_t kMaxSortKey = 1023;

// Text returns a reference, so its empty answer must be an object that outlives the call.
const std::u16string kNoText;

}  // namespace

void ListModel::InsertColumn(std::u16string header, int width) {
  m_columns.push_back({std::move(header), width});
  if (m_observer) m_observer->ColumnsChanged();
}

int ListModel::InsertRow(std::vector<std::u16string> cells, std::uint64_t data) {
  Row row;
  row.cells = std::move(cells);
  row.data = data;
  m_rows.push_back(std::move(row));
  if (m_observer) m_observer->RowAppended(RowCount() - 1);
  return RowCount() - 1;
}

const std::u16string& ListModel::Text(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0) return kNoText;
  const auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
  return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)] : kNoText;
}

void ListModel::SetText(int row, int column, std::u16string text) {
  if (row < 0 || row >= RowCount() || column < 0) return;
  auto& cells = m_rows[static_cast<std::size_t>(row)].cells;
  // A row may have fewer cells than the list has columns: setting column 3 of a row with one cell
  // grows it to four.
  if (cells.size() <= static_cast<std::size_t>(column)) cells.resize(static_cast<std::size_t>(column) + 1);
  cells[static_cast<std::size_t>(column)] = std::move(text);
  if (m_observer) m_observer->CellChanged(row, column);
}

int ListModel::FindData(std::uint64_t data) const {
  for (int row = 0; row < RowCount(); ++row)
    if (m_rows[static_cast<std::size_t>(row)].data == data) return row;
  return -1;
}

void ListModel::DeleteAllRows() {
  m_rows.clear();
  if (m_observer) m_observer->RowsReset();
}

bool ListModel::IsSelected(int row) const {
  return row >= 0 && row < RowCount() && m_rows[static_cast<std::size_t>(row)].selected;
}

void ListModel::SetSelected(int row, bool selected) {
  if (row < 0 || row >= RowCount()) return;
  // The observer is told even when the flag already had this value.
  m_rows[static_cast<std::size_t>(row)].selected = selected;
  if (m_observer) m_observer->SelectionChanged();
}

void ListModel::SelectAll() {
  for (auto& row : m_rows) row.selected = true;
  if (m_observer) m_observer->SelectionChanged();
}

std::vector<int> ListModel::SelectedRows() const {
  std::vector<int> rows;
  for (int row = 0; row < RowCount(); ++row)
    if (m_rows[static_cast<std::size_t>(row)].selected) rows.push_back(row);
  return rows;
}

std::u16string ListModel::SelectionText() const {
  std::u16string text;
  for (int row : SelectedRows()) {
    for (int column = 0; column < ColumnCount(); ++column) {
      const std::u16string& cell = Text(row, column);
      text.append(cell, 0, std::min(cell.size(), kMaxCopiedCell));
      text += u'\t';
    }
    text += u"\r\n";
  }
  return text;
}

void ListModel::ResetSort() {
  // No real column equals -1, so the next header click builds fresh keys for the rows filled in
  // since.
  m_sortColumn = -1;
  m_sortDirection = 1;
}

void ListModel::SortByColumn(int column, const std::function<std::u16string(int row)>& keyOf) {
  if (column == m_sortColumn) {
    // The keys stay as they were built; a text changed by SetText since then does not affect the
    // order here.
    m_sortDirection = -m_sortDirection;
  } else {
    m_sortColumn = column;
    m_sortDirection = 1;
    for (int row = 0; row < RowCount(); ++row) m_rows[static_cast<std::size_t>(row)].sortKey = keyOf(row);
  }
  const int direction = m_sortDirection;
  std::stable_sort(m_rows.begin(), m_rows.end(), [direction](const Row& a, const Row& b) {
    const int order = a.sortKey.compare(b.sortKey);
    // With direction -1 an order of 5 becomes -5, so the larger key goes first. Equal keys give 0
    // either way, and the stable sort leaves them in place.
    return direction * order < 0;
  });
  if (m_observer) m_observer->RowsReset();
}

std::u16string TextSortKey(const std::u16string& text) { return text.substr(0, kMaxSortKey); }

}  // namespace zv::viewers
