/*
 * Checks the list's contents, selection, copied text and sorting without a window. Lists are built
 * with three columns and numbered row data, and whole contents are compared through the ListRows
 * and ListColumnTexts helpers. The sorting tests pass in key functions, which lets them count how
 * often keys are built and see that the selection moves with its row.
 */
#include "viewers/frame/list_model.h"

#include "viewers/frame/testsupport/recording_frame.h"

#include <gtest/gtest.h>

namespace zv::viewers {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;

// Row data counts from 1, so the row at index 1 carries 2 and FindData(2) returns 1.
ListModel ThreeColumns(const Rows& rows) {
  ListModel list;
  list.InsertColumn(u"A", 10);
  list.InsertColumn(u"B", 20);
  list.InsertColumn(u"C", 30);
  std::uint64_t data = 0;
  for (const auto& row : rows) list.InsertRow(row, ++data);
  return list;
}

TEST(ListModel, ColumnsAndCellsAsInserted) {
  ListModel list = ThreeColumns({{u"a", u"b", u"c"}, {u"d"}});
  ASSERT_EQ(list.ColumnCount(), 3);
  EXPECT_EQ(list.Column(1).header, u"B");
  EXPECT_EQ(list.Column(2).width, 30);
  // The second row was inserted with one cell; the others read as empty.
  EXPECT_EQ(zvtest::ListRows(list), (Rows{{u"a", u"b", u"c"}, {u"d", u"", u""}}));
  list.SetText(1, 2, u"f");
  EXPECT_EQ(list.Text(1, 2), u"f");
  // A row outside the list reads as empty text.
  EXPECT_EQ(list.Text(7, 0), u"");
  EXPECT_EQ(list.FindData(2), 1);
  EXPECT_EQ(list.FindData(9), -1);
  // Deleting the rows keeps the columns, so the list can be filled again.
  list.DeleteAllRows();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.ColumnCount(), 3);
}

TEST(ListModel, SelectionTextHasEveryCellTabEndedAndEveryRowCrLfEnded) {
  ListModel list = ThreeColumns({{u"a", u"b", u"c"}, {u"x", u"y", u"z"}, {u"d", u"", u"f"}});
  EXPECT_EQ(list.SelectionText(), u"");
  // Selected in the order 2, 0, yet rows are listed and copied in list order. The empty cell of
  // row 2 still gets its tab, hence two tabs between d and f.
  list.SetSelected(2, true);
  list.SetSelected(0, true);
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(list.SelectionText(), u"a\tb\tc\t\r\nd\t\tf\t\r\n");
  list.SetSelected(0, false);
  EXPECT_EQ(list.SelectionText(), u"d\t\tf\t\r\n");
}

// The cut is made per cell: the 300 units of the first shrink to 259 and the cells after it follow
// whole.
TEST(ListModel, CopiedCellsAreCutAt259Units) {
  const std::u16string longCell(300, u'x');
  ListModel list = ThreeColumns({{longCell, u"b", u"c"}});
  list.SelectAll();
  EXPECT_EQ(list.SelectionText(), std::u16string(259, u'x') + u"\tb\tc\t\r\n");
}

TEST(ListModel, SelectAllSelectsEveryRow) {
  ListModel list = ThreeColumns({{u"a"}, {u"b"}, {u"c"}});
  list.SetSelected(1, true);
  list.SelectAll();
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{0, 1, 2}));
}

TEST(ListModel, SortTurnsOnTheSameColumnAndRebuildsKeysOnAnother) {
  ListModel list = ThreeColumns({{u"b", u"2"}, {u"a", u"10"}, {u"c", u"1"}});
  list.SetSelected(0, true);  // row "b" stays selected wherever it moves
  // Three keys for three rows on the first sort; turning the direction must not ask for more, so
  // the count stays at 3.
  int keysBuilt = 0;
  auto text = [&](int column) {
    return [&list, &keysBuilt, column](int row) {
      ++keysBuilt;
      return TextSortKey(list.Text(row, column));
    };
  };
  list.SortByColumn(0, text(0));
  EXPECT_EQ(zvtest::ListColumnTexts(list, 0), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(list.SortColumn(), 0);
  EXPECT_EQ(list.SortDirection(), 1);
  EXPECT_EQ(keysBuilt, 3);
  list.SortByColumn(0, text(0));
  EXPECT_EQ(zvtest::ListColumnTexts(list, 0), (std::vector<std::u16string>{u"c", u"b", u"a"}));
  EXPECT_EQ(list.SortDirection(), -1);
  EXPECT_EQ(keysBuilt, 3) << "turning the direction keeps the keys";
  // Text keys compare by code unit: "10" before "2".
  list.SortByColumn(1, text(1));
  EXPECT_EQ(zvtest::ListColumnTexts(list, 1), (std::vector<std::u16string>{u"1", u"10", u"2"}));
  EXPECT_EQ(list.SortDirection(), 1);
  // By the second column the rows are now c (1), a (10), b (2), which puts the selected b at index
  // 2.
  EXPECT_EQ(list.SelectedRows(), (std::vector<int>{2}));
  EXPECT_EQ(list.Text(2, 0), u"b");
  list.ResetSort();
  EXPECT_EQ(list.SortColumn(), -1);
  EXPECT_EQ(list.SortDirection(), 1);
}

// By code unit B (0x42) comes before b (0x62) and é (0xE9). The second column tells the two b rows
// apart: 1 stays before 4, giving 3, 1, 4, 2.
TEST(ListModel, SortKeysCompareByCodeUnitAndEqualKeysKeepTheirOrder) {
  ListModel list = ThreeColumns({{u"b", u"1"}, {u"\u00e9", u"2"}, {u"B", u"3"}, {u"b", u"4"}});
  list.SortByColumn(0, [&](int row) { return TextSortKey(list.Text(row, 0)); });
  EXPECT_EQ(zvtest::ListColumnTexts(list, 1), (std::vector<std::u16string>{u"3", u"1", u"4", u"2"}));
}

// Longer texts are cut for the key, so texts that differ only after 1023 units get equal keys.
TEST(ListModel, TextSortKeyKeeps1023Units) {
  EXPECT_EQ(TextSortKey(std::u16string(2000, u'k')).size(), 1023u);
  EXPECT_EQ(TextSortKey(u"abc"), u"abc");
}

}  // namespace
}  // namespace zv::viewers
