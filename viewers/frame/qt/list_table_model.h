// The frame's report list as a Qt item model: rows and cells of the ListModel, headers of its columns, each
// cell's text also as its tip. Counts are taken when the list tells of a change, so Qt never sees a row it
// was not told of.
#pragma once

#include "viewers/frame/list_model.h"

#include <QAbstractTableModel>

namespace zv::viewers {

class ListTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ListTableModel(const ListModel& list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Reset();
  void RowAppended(int row);
  void CellChanged(int row, int column);

 private:
  const ListModel& m_list;
  int m_rows = 0;
  int m_columns = 0;
};

}  // namespace zv::viewers
