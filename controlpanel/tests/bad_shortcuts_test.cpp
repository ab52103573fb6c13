#include "controlpanel/bad_shortcuts.h"

#include "service/sqlite_database.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Paths in several scripts, two of which differ only in letters that an 8-bit code page lacks, and one with
// SQL's own quote.
const std::vector<std::u16string> kPaths = {
    u"/home/ann/.local/share/applications/Жук.desktop",
    u"/home/ann/.local/share/applications/Жом.desktop",
    u"/usr/share/applications/中文.desktop",
    u"/usr/share/applications/برنامج.desktop",
    u"C:\\Start Menu\\O'Brien's tool.lnk",
};

TEST(BadShortcutList, KeepsEveryPathAcrossAReopen) {
  const zvtest::TempDir dir("badlnk");
  const std::string file = dir / "badlnk.dat";
  {
    zv::BadShortcutList list(file);
    EXPECT_TRUE(list.IsBadShortcutListEmpty());
    list.AddBadShortcut(kPaths[0]);
    // Each path is its own key: the one beside it, with other letters, is not bad.
    EXPECT_TRUE(list.IsBadShortcut(kPaths[0]));
    EXPECT_FALSE(list.IsBadShortcut(kPaths[1]));
    for (const auto& path : kPaths) list.AddBadShortcut(path);
    list.SaveBadShortcuts();
    // The list reopens after a save and keeps what it held.
    EXPECT_TRUE(list.IsBadShortcut(kPaths[4]));
    list.AddBadShortcut(u"/after/the/save.desktop");
    list.SaveBadShortcuts();
  }
  zv::BadShortcutList reopened(file);
  EXPECT_FALSE(reopened.IsBadShortcutListEmpty());
  for (const auto& path : kPaths) EXPECT_TRUE(reopened.IsBadShortcut(path));
  EXPECT_TRUE(reopened.IsBadShortcut(u"/after/the/save.desktop"));
  EXPECT_FALSE(reopened.IsBadShortcut(u"/usr/share/applications/other.desktop"));

  CppSQLite3DB db;
  db.open(file.c_str(), true);
  EXPECT_EQ(db.queryInt("select count(*) from shortcuts;"), int(kPaths.size()) + 1);
  EXPECT_EQ(db.queryInt("select count(*) from shortcuts where path = 'C:\\Start Menu\\O''Brien''s tool.lnk';"), 1);
}

TEST(BadShortcutList, AnUnopenableFileLeavesTheListInMemory) {
  const zvtest::TempDir dir("badlnk");
  zv::BadShortcutList list(dir / "missing folder/badlnk.dat");
  EXPECT_TRUE(list.IsBadShortcutListEmpty());
  list.AddBadShortcut(kPaths[2]);
  list.SaveBadShortcuts();
  EXPECT_TRUE(list.IsBadShortcut(kPaths[2]));
  EXPECT_FALSE(list.IsBadShortcutListEmpty());
}

}  // namespace
