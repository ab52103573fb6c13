/*
 * Reads a list's texts cell by cell in its current order, so tests can compare whole contents
 * after filling or sorting.
 */
#include "viewers/frame/testsupport/recording_frame.h"

namespace zvtest {

std::vector<std::vector<std::u16string>> ListRows(const zv::viewers::ListModel& list) {
  std::vector<std::vector<std::u16string>> rows;
  for (int row = 0; row < list.RowCount(); ++row) {
    // Added before its cells, so a row counts even when the list has no columns.
    rows.emplace_back();
    for (int column = 0; column < list.ColumnCount(); ++column) rows.back().push_back(list.Text(row, column));
  }
  return rows;
}

std::vector<std::u16string> ListColumnTexts(const zv::viewers::ListModel& list, int column) {
  std::vector<std::u16string> texts;
  for (int row = 0; row < list.RowCount(); ++row) texts.push_back(list.Text(row, column));
  return texts;
}

}  // namespace zvtest
