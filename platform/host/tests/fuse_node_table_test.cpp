// Nodes of a view: one per file however it is reached, named by the path they were last reached by, moved
// with their directory, gone when the kernel forgets them.
#include "platform/host/fuse_node_table.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(FuseNodeTable, PathsFollowRenamedDirectoriesAndNodesGoWhenForgotten) {
  FuseNodeTable table;
  EXPECT_EQ(table.PathOf(FuseNodeTable::kRootNode), "");
  const auto dir = table.Remember(FuseNodeTable::kRootNode, "dir", 100);
  const auto file = table.Remember(dir, "f.txt", 200);
  EXPECT_EQ(table.PathOf(file), "/dir/f.txt");
  EXPECT_EQ(table.FileIndexOf(file), 200u);
  EXPECT_EQ(table.NodeOfFile(200), file);

  table.Move(dir, FuseNodeTable::kRootNode, "renamed");
  EXPECT_EQ(table.PathOf(file), "/renamed/f.txt");

  // A second name of the same file (a hard link) is the same node, with two lookups.
  EXPECT_EQ(table.Remember(FuseNodeTable::kRootNode, "link", 200), file);
  EXPECT_EQ(table.PathOf(file), "/link");
  table.Forget(file, 1);
  EXPECT_EQ(table.PathOf(file), "/link");
  table.Forget(file, 1);
  EXPECT_EQ(table.PathOf(file), std::nullopt);
  EXPECT_EQ(table.NodeOfFile(200), std::nullopt);

  // A node whose directory is gone has no path; a new node never reuses an old id.
  table.Forget(dir, 1);
  const auto orphan = table.Remember(dir, "x", 300);
  EXPECT_EQ(table.PathOf(orphan), std::nullopt);
  EXPECT_NE(orphan, file);
  table.Forget(FuseNodeTable::kRootNode, 5);
  EXPECT_EQ(table.PathOf(FuseNodeTable::kRootNode), "");
}

}  // namespace
}  // namespace zv
