/*
 * Serves Qt's view from a ListModel it only refers to, so that list has to outlive it. Texts are
 * read at the moment Qt asks, while the row and column counts are copies that change only between
 * Qt's begin and end calls.
 */
#include "viewers/frame/qt/list_table_model.h"

#include "ui/qt/qt_text.h"

namespace zv::viewers {

ListTableModel::ListTableModel(const ListModel& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_rows(list.RowCount()), m_columns(list.ColumnCount()) {}

// The table is flat: a valid parent is a cell, and cells have no children.
int ListTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int ListTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return ui::ToQString(m_list.Text(index.row(), index.column()));
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_columns) return {};
  return ui::ToQString(m_list.Column(section).header);
}

void ListTableModel::Reset() {
  beginResetModel();
  m_rows = m_list.RowCount();
  m_columns = m_list.ColumnCount();
  endResetModel();
}

void ListTableModel::RowAppended(int row) {
  // Only the next row can be announced as an insertion: with 3 rows known, row 3 is inserted,
  // while row 5 means the counts differ and everything is reread.
  if (row != m_rows) {
    Reset();
    return;
  }
  beginInsertRows(QModelIndex(), row, row);
  m_rows = row + 1;
  endInsertRows();
}

void ListTableModel::CellChanged(int row, int column) {
  // Cells beyond the announced counts have no valid index to report.
  if (row >= m_rows || column >= m_columns) return;
  emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole, Qt::ToolTipRole});
}

}  // namespace zv::viewers
