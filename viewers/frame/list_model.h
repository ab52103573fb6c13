// The rows of a viewer's report list: columns, rows of cell texts with the view's own item data, which rows are
// selected, and the sort state. The window shows it and tells it of the user's selection; the view presenters
// fill it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::viewers {

struct ListColumn {
  std::u16string header;
  int width = 0;
};

// The window over the list hears of every change.
class ListModelObserver {
 public:
  virtual ~ListModelObserver() = default;
  virtual void ColumnsChanged() = 0;
  // One row appended at the end.
  virtual void RowAppended(int row) = 0;
  // Rows removed or put in another order.
  virtual void RowsReset() = 0;
  virtual void CellChanged(int row, int column) = 0;
  virtual void SelectionChanged() = 0;
};

class ListModel {
 public:
  void SetObserver(ListModelObserver* observer) { m_observer = observer; }

  // Appended after the last column.
  void InsertColumn(std::u16string header, int width);
  int ColumnCount() const { return static_cast<int>(m_columns.size()); }
  const ListColumn& Column(int column) const { return m_columns.at(static_cast<std::size_t>(column)); }

  // Appended after the last row; the cells beyond those given are empty. Returns the row's index.
  int InsertRow(std::vector<std::u16string> cells, std::uint64_t data = 0);
  int RowCount() const { return static_cast<int>(m_rows.size()); }
  // Empty for a row or column that does not exist.
  const std::u16string& Text(int row, int column) const;
  void SetText(int row, int column, std::u16string text);
  std::uint64_t Data(int row) const { return m_rows.at(static_cast<std::size_t>(row)).data; }
  // The first row with this item data; -1 when none has it.
  int FindData(std::uint64_t data) const;
  void DeleteAllRows();

  bool IsSelected(int row) const;
  void SetSelected(int row, bool selected);
  void SelectAll();
  std::vector<int> SelectedRows() const;

  // The text of the selected rows in list order: every cell (at most 259 units of it) followed by a tab, each
  // row ended by CR LF. Empty when nothing is selected.
  std::u16string SelectionText() const;

  // The sort state: column -1 (no sort yet) and direction +1 after every fill.
  void ResetSort();
  int SortColumn() const { return m_sortColumn; }
  int SortDirection() const { return m_sortDirection; }
  // A click on a column header: the sort column's click turns the direction; another column becomes the sort
  // column, ascending, and every row's key is rebuilt with keyOf(row). Then the rows are sorted by direction x
  // the ordinal comparison of their keys (UTF-16 code units); rows with equal keys keep their order.
  void SortByColumn(int column, const std::function<std::u16string(int row)>& keyOf);

 private:
  struct Row {
    std::vector<std::u16string> cells;
    std::uint64_t data = 0;
    bool selected = false;
    std::u16string sortKey;
  };

  ListModelObserver* m_observer = nullptr;
  std::vector<ListColumn> m_columns;
  std::vector<Row> m_rows;
  int m_sortColumn = -1;
  int m_sortDirection = 1;
};

// The sort key of a text column: the text, at most 1023 units of it.
std::u16string TextSortKey(const std::u16string& text);

}  // namespace zv::viewers
